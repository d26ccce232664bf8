#include "InviteDialog.h"

#include "hub/HubRequest.h"
#include "hub/StatsUploader.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

InviteDialog::InviteDialog(
    const QString& hubBaseUrl, const QString& token_, int sessionId_, const QString& label, QWidget* parent)
    : QDialog(parent)
    , hub(new StatsUploader(hubBaseUrl, this))
    , token(token_)
    , sessionId(sessionId_)
    , sessionLabel(label)
{
    setWindowTitle(u"邀请好友"_s);
    resize(320, 420);
    auto* layout = new QVBoxLayout(this);
    hintLabel = new QLabel(u"点一下在线的好友，给 TA 发加入邀请"_s, this);
    hintLabel->setObjectName(u"logoSub"_s);
    hintLabel->setWordWrap(true);
    friendList = new QListWidget(this);
    layout->addWidget(hintLabel);
    layout->addWidget(friendList, 1);
    connect(friendList, &QListWidget::itemClicked, this, &InviteDialog::invite);
    refresh();
}

void InviteDialog::refresh()
{
    friendList->clear();
    hub->getJson(u"/api/friends"_s, token, [this](bool ok, int status, const QJsonDocument& doc) {
        if (!ok || status != 200 || !doc.isObject())
            return;
        bool anyOnline = false;
        for (const QJsonValue& value : doc.object().value(u"friends"_s).toArray()) {
            const QJsonObject entry = value.toObject();
            if (!entry.value(u"online"_s).toBool())
                continue;
            anyOnline = true;
            QString text = entry.value(u"name"_s).toString();
            const int inSession = entry.value(u"session_id"_s).toInt();
            // A friend already in this very session needs no invitation:
            // shown as such, and a click sends nothing.
            const bool here = inSession > 0 && inSession == sessionId;
            if (here)
                text += u"（已在本局）"_s;
            else if (inSession > 0)
                text += u"（已在别的对局）"_s;
            auto* item = new QListWidgetItem(text, friendList);
            if (here)
                item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
            else
                item->setData(UidRole, entry.value(u"user_id"_s).toInt());
        }
        if (!anyOnline)
            new QListWidgetItem(u"现在没有在线的好友"_s, friendList);
    });
}

void InviteDialog::invite(QListWidgetItem* item)
{
    const int uid = item ? item->data(UidRole).toInt() : 0;
    if (uid <= 0)
        return;
    const QJsonObject body { { u"kind"_s, u"invite"_s }, { u"extra_id"_s, sessionId }, { u"text"_s, sessionLabel } };
    QPointer<InviteDialog> guard(this);
    hub->sendJson(
        u"POST"_s, u"/api/friends/%1/dm"_s.arg(uid), token, body, [guard](bool ok, int status, const QJsonDocument&) {
            if (!guard)
                return;
            if (ok && status == 200)
                guard->close();
            else
                guard->hintLabel->setText(
                    status == hubreq::kReplyTooLarge ? hubreq::tooLargeText() : u"没发出去，过一会儿再点一次"_s);
        });
}
