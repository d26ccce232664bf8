#include "IntimacyPage.h"

#include "EconomyLook.h"
#include "hub/HubRequest.h"
#include "hub/StatsUploader.h"
#include "widgets/ScreenFit.h"

#include <QJsonArray>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

IntimacyPage::IntimacyPage(const QString& hubBaseUrl, QWidget* parent)
    : QWidget(parent)
    , m_uploader(new StatsUploader(hubBaseUrl, this))
{
    setWindowTitle(u"亲密度"_s);
    screenfit::fitWhenShown(this, QSize(420, 560));
    buildUi();
}

void IntimacyPage::buildUi()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(8);
    m_header = new QLabel(u"谁和我最铁 · 送礼加深交情（每天最多 +500）"_s, this);
    m_header->setObjectName(u"mallBalance"_s);
    m_header->setAlignment(Qt::AlignHCenter);
    m_header->setWordWrap(true);
    layout->addWidget(m_header);
    m_list = new QListWidget(this);
    m_list->setObjectName(u"bagList"_s);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(m_list, 1);
    m_hint = economy::addHintLine(this, layout);
}

void IntimacyPage::open(const QString& token)
{
    m_token = token;
    refresh();
    economy::bringToFront(this);
}

void IntimacyPage::refresh()
{
    if (m_token.isEmpty()) {
        hint(u"先登录看亲密度"_s);
        return;
    }
    const int generation = ++m_generation;
    m_uploader->getJson(u"/api/gifts/intimacy"_s, m_token,
        [self = QPointer<IntimacyPage>(this), generation](bool ok, int status, const QJsonDocument& document) {
            if (!self || generation != self->m_generation)
                return;
            if (!ok || status != 200) {
                self->hint(status == hubreq::kReplyTooLarge ? hubreq::tooLargeText()
                        : status == 0                       ? u"暂时连不上服务器，稍后再试"_s
                                                            : u"没取到亲密度（%1）"_s.arg(status));
                return;
            }
            if (!document.isObject()) {
                self->hint(u"没取到亲密度（%1）"_s.arg(200));
                return;
            }
            self->m_list->clear();
            const QJsonArray rows = document.object().value(u"rows"_s).toArray();
            for (const QJsonValue& value : rows) {
                const QJsonObject row = value.toObject();
                const QString name = row.value(u"name"_s).toString();
                const int score = row.value(u"score"_s).toInt(0);
                const int level = score / 100 + 1;
                self->m_list->addItem(u"%1 · 亲密度 %2（%3 级交情）"_s.arg(
                    name.isEmpty() ? u"玩家"_s : name, QString::number(score), QString::number(level)));
            }
            if (rows.isEmpty())
                self->m_list->addItem(u"还没有交情，送个礼物试试"_s);
            self->hint(QString());
        });
}

void IntimacyPage::hint(const QString& text)
{
    m_hint->setText(text);
}
