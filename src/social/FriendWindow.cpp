#include "FriendWindow.h"

#include "hub/StatsUploader.h"
#include "widgets/ListRows.h"
#include "widgets/ScreenFit.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

QString uidText(const QJsonObject& entry)
{
    const int uid = entry.value(u"user_id"_s).toInt();
    return uid > 0 ? QString::number(uid) : QString();
}

bool isJsonObjectOk(bool ok, int status, const QJsonDocument& doc)
{
    return ok && status == 200 && doc.isObject();
}

// The rows of the hub's answer: the friends, the requests received and those
// sent, each under its header; none where the answer is no object. A busy
// account's answer runs to thousands of friends: it is read and its rows are
// made on a worker.
std::optional<listrows::Made> friendRows(const QByteArray& body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject reply = doc.object();
    listrows::Made rows;
    const auto header = [&rows](const QString& word) {
        auto& item = rows.emplace_back(std::make_unique<QListWidgetItem>(u"— %1 —"_s.arg(word)));
        item->setFlags(Qt::ItemIsEnabled);
    };
    const auto row = [&rows](const QString& text, int kind, const QJsonObject& entry) {
        auto& item = rows.emplace_back(std::make_unique<QListWidgetItem>(text));
        item->setData(FriendWindow::KindRole, kind);
        item->setData(FriendWindow::UidRole, uidText(entry));
        return item.get();
    };
    const QJsonArray friends = reply.value(u"friends"_s).toArray();
    rows.reserve(std::size_t(friends.size()) + 3);
    header(u"好友"_s);
    for (const QJsonValue& value : friends) {
        const QJsonObject entry = value.toObject();
        const QString name = entry.value(u"name"_s).toString();
        const int session = entry.value(u"session_id"_s).toInt();
        QString text = name;
        if (entry.value(u"online"_s).toBool())
            text += u" · 在线"_s;
        if (session > 0)
            text += u" · 在对局"_s;
        QListWidgetItem* item = row(text, FriendWindow::FriendRow, entry);
        item->setData(FriendWindow::NameRole, name);
        item->setData(FriendWindow::SessionRole, session);
    }
    header(u"想加你的"_s);
    for (const QJsonValue& value : reply.value(u"pending_in"_s).toArray())
        row(value.toObject().value(u"name"_s).toString() + u" 想加你"_s, FriendWindow::RequestInRow, value.toObject());
    header(u"你发出的"_s);
    for (const QJsonValue& value : reply.value(u"pending_out"_s).toArray())
        row(value.toObject().value(u"name"_s).toString() + u"（等对方同意）"_s, FriendWindow::RequestOutRow,
            value.toObject());
    return rows;
}

} // namespace

FriendWindow::FriendWindow(const QString& hubBaseUrl, const QString& token_, QWidget* parent)
    : QDialog(parent)
    , hub(new StatsUploader(hubBaseUrl, this))
    , token(token_)
    , making(this)
{
    setWindowTitle(u"好友"_s);
    screenfit::fitWhenShown(this, QSize(520, 640));
    auto* layout = new QVBoxLayout(this);

    auto* searchRow = new QHBoxLayout;
    searchField = new QLineEdit(this);
    searchField->setPlaceholderText(u"搜昵称加好友"_s);
    auto* searchButton = new QPushButton(u"找一找"_s, this);
    connect(searchButton, &QPushButton::clicked, this, &FriendWindow::onSearch);
    searchRow->addWidget(searchField, 1);
    searchRow->addWidget(searchButton);
    layout->addLayout(searchRow);

    list = new QListWidget(this);
    // Every row is one line: the view need not measure thousands of them.
    list->setUniformItemSizes(true);
    layout->addWidget(list, 1);

    cardLabel = new QLabel(this);
    cardLabel->setWordWrap(true);
    cardLabel->setStyleSheet(u"color:#8a917f;"_s);
    // The card starts with the player's own name.
    cardLabel->setTextFormat(Qt::PlainText);
    cardLabel->hide();
    layout->addWidget(cardLabel);

    auto* buttons = new QHBoxLayout;
    cardButton = new QPushButton(u"名片"_s, this);
    messageButton = new QPushButton(u"发消息"_s, this);
    acceptButton = new QPushButton(u"同意"_s, this);
    rejectButton = new QPushButton(u"拒绝"_s, this);
    deleteButton = new QPushButton(u"删除好友"_s, this);
    joinButton = new QPushButton(u"加入对局"_s, this);
    for (QPushButton* button : { cardButton, messageButton, acceptButton, rejectButton, deleteButton, joinButton }) {
        button->setEnabled(false);
        buttons->addWidget(button);
        connect(button, &QPushButton::clicked, this, &FriendWindow::onAct);
    }
    layout->addLayout(buttons);

    connect(list, &QListWidget::currentItemChanged, this, &FriendWindow::onRowChanged);
    connect(list, &QListWidget::itemSelectionChanged, this, &FriendWindow::onRowChanged);
    connect(list, &QListWidget::itemDoubleClicked, this, &FriendWindow::onDouble);
    refresh();
}

void FriendWindow::refresh()
{
    list->clear();
    cardLabel->hide();
    onRowChanged();
    hub->getBody(u"/api/friends"_s, token, [this](bool ok, int status, const QByteArray& body) {
        if (!ok || status != 200)
            return;
        // Overlapping reloads each bring the whole list: only the last one
        // stands.
        making.make([body] { return [body] { return friendRows(body); }; },
            [this](std::optional<listrows::Made> rows) {
                if (rows)
                    applyLists(std::move(*rows));
            });
    });
}

void FriendWindow::applyLists(listrows::Made rows)
{
    // Search hits stay below the lists.
    QList<QListWidgetItem*> hits;
    for (int i = list->count() - 1; i >= 0; --i) {
        if (list->item(i)->data(KindRole).toInt() == SearchHitRow)
            hits.prepend(list->takeItem(i));
    }
    // One reset: thousands of rows taken one by one each moved the rest.
    list->clear();
    listrows::adopt(list, std::move(rows), {});
    for (QListWidgetItem* item : std::as_const(hits))
        list->addItem(item);
    listrows::shrunk(shownRows, list->count());
    shownRows = list->count();
    onRowChanged();
}

QString FriendWindow::uidOf(QListWidgetItem* item) const
{
    return item ? item->data(UidRole).toString() : QString();
}

void FriendWindow::onSearch()
{
    const QString text = searchField->text().trimmed();
    if (text.isEmpty())
        return;
    const QString path = u"/api/friends/search?q="_s + QString::fromLatin1(QUrl::toPercentEncoding(text));
    hub->getJson(path, token, [this](bool ok, int status, const QJsonDocument& doc) {
        if (!isJsonObjectOk(ok, status, doc))
            return;
        for (int i = list->count() - 1; i >= 0; --i) {
            QListWidgetItem* item = list->item(i);
            if (item->data(KindRole).toInt() == SearchHitRow)
                delete list->takeItem(i);
        }
        for (const QJsonValue& value : doc.object().value(u"rows"_s).toArray()) {
            const QJsonObject entry = value.toObject();
            auto* item = new QListWidgetItem(u"[找到] "_s + entry.value(u"name"_s).toString(), list);
            item->setData(KindRole, int(SearchHitRow));
            item->setData(UidRole, uidText(entry));
        }
        onRowChanged();
    });
}

void FriendWindow::onRowChanged()
{
    QListWidgetItem* item = list->currentItem();
    bool card = false;
    bool message = false;
    bool accept = false;
    bool remove = false;
    bool join = false;
    if (item) {
        switch (item->data(KindRole).toInt()) {
        case FriendRow:
            card = message = remove = true;
            join = item->data(SessionRole).toInt() >= 1;
            break;
        case RequestInRow:
            card = accept = true;
            break;
        case SearchHitRow:
            card = true;
            break;
        default:
            break;
        }
    }
    cardButton->setEnabled(card);
    messageButton->setEnabled(message);
    acceptButton->setEnabled(accept);
    rejectButton->setEnabled(accept);
    deleteButton->setEnabled(remove);
    joinButton->setEnabled(join);
}

void FriendWindow::onAct()
{
    QListWidgetItem* item = list->currentItem();
    const QString uid = uidOf(item);
    if (uid.isEmpty())
        return;
    QObject* button = sender();
    const auto reload = [this](bool, int, const QJsonDocument&) { refresh(); };
    if (button == joinButton) {
        const int session = item->data(SessionRole).toInt();
        if (session >= 1)
            emit joinRequested(session);
    } else if (button == messageButton) {
        if (item->data(KindRole).toInt() == FriendRow)
            emit dmRequested(uid, item->data(NameRole).toString());
    } else if (button == cardButton) {
        hub->getJson(u"/api/stats/profile/"_s + uid, token, [this](bool ok, int status, const QJsonDocument& doc) {
            if (isJsonObjectOk(ok, status, doc))
                renderCard(doc.object());
        });
    } else if (button == acceptButton) {
        hub->sendJson(u"POST"_s, u"/api/friends/"_s + uid + u"/accept"_s, token, QJsonObject(), reload);
    } else if (button == rejectButton || button == deleteButton) {
        hub->sendJson(u"DELETE"_s, u"/api/friends/"_s + uid, token, QJsonObject(), reload);
    }
}

void FriendWindow::onDouble(QListWidgetItem* item)
{
    const QString uid = uidOf(item);
    if (uid.isEmpty() || item->data(KindRole).toInt() != FriendRow)
        return;
    emit dmRequested(uid, item->data(NameRole).toString());
}

void FriendWindow::renderCard(const QJsonObject& profile)
{
    const auto number = [&profile](const char* key) { return profile.value(QLatin1String(key)).toInteger(); };
    QStringList lines;
    lines << u"%1 · %2 · %3场%4胜%5平"_s.arg(profile.value(u"name"_s).toString(),
        profile.value(u"rank"_s).toObject().value(u"name"_s).toString(), QString::number(number("matches")),
        QString::number(number("wins")), QString::number(number("draws")));
    const qint64 rate = qint64(profile.value(u"win_rate"_s).toDouble() * 100);
    lines << u"杀敌 %1 · 阵亡 %2 · 胜率 %3%"_s.arg(number("kills")).arg(number("deaths")).arg(rate);
    for (const QJsonValue& value : profile.value(u"recent"_s).toArray()) {
        const QJsonObject match = value.toObject();
        const bool complete = match.value(u"status"_s).toString() == u"complete"_s;
        lines << u"· %1场%2杀"_s.arg(complete ? u"打完"_s : u"没打完"_s).arg(match.value(u"kills"_s).toInteger());
    }
    cardLabel->setText(lines.join(u'\n'));
    cardLabel->show();
}
