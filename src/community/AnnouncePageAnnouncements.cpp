// The home page's announcement area: the product site's announcements as a
// list of rows, and one announcement at a time as rich text with pictures.
#include "community/AnnouncePage.h"

#include "base/Clock.h"
#include "base/Deployment.h"
#include "base/MarkupBound.h"
#include "base/OffThread.h"
#include "community/ClickableFrame.h"
#include "community/NetImgTextBrowser.h"
#include "community/ShopElidedLabel.h"
#include "gameaccess/KestalHttp.h"
#include "widgets/IntoView.h"

#include <QDateTime>
#include <QDebug>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

const QString kLoading = u"正在加载公告…"_s;
const QString kLoadFailed = u"公告加载失败，可稍后重试"_s;
const QString kNoAnnouncements = u"暂无公告"_s;
// No later ask brings a smaller list: nothing offers one.
const QString kTooLarge = u"公告数据过大，无法加载"_s;
const QString kRetryTimedOut = u"公告加载超时，%1 秒后自动重试（%2/%3）…"_s;
const QString kRetryUnreachable = u"公告服务器连接失败，%1 秒后自动重试（%2/%3）…"_s;
const QString kRetrying = u"正在重新加载公告（%1/%2）…"_s;

// A first start on a busy machine may take longer than the transfer timeout:
// a few asks, each after a longer wait, before the page gives up.
const QList<int> kRetryDelaysMs { 2000, 5000, 10000 };
QList<int> g_retryDelaysForTestMs;

const QList<int>& retryDelays()
{
    return g_retryDelaysForTestMs.isEmpty() ? kRetryDelaysMs : g_retryDelaysForTestMs;
}

const QString kAnnouncementsStyle = uR"(QScrollArea { background:#1b2027; border:1px solid #2a3138; border-radius:5px; }
QScrollArea > QWidget > QWidget { background: transparent; }
QLabel { color:#d8d2c0; }
QTextBrowser { background:#1b2027; border:1px solid #2a3138; border-radius:5px; color:#d8d2c0; font-family:"HarmonyOS Sans SC","Microsoft YaHei",sans-serif; font-size:14px; })"_s;
const QString kListStyle = uR"(ClickableFrame { background:#222932; border:1px solid #2a3138; border-radius:5px; }
ClickableFrame:hover { background:#2a3138; border-color:#3a4450; })"_s;
const QString kBadgeStyle = u"background:#7a2d2d; color:#ffb3b3; border-radius:3px; padding:2px 6px; font-size:11px;"_s;
const QString kDateStyle = u"font-size:11px; color:#8a919c;"_s;
const QString kEndMarkStyle = u"font-size:18px; color:#8a919c;"_s;
const QString kDetailTitleStyle
    = uR"(font-family:"HarmonyOS Sans SC","Microsoft YaHei",sans-serif; font-size:16px; font-weight:600; color:#e8c46a;)"_s;

// Set once the screenshot option has opened its detail.
bool annShotDone = false;

// A title as its row shows it: past 38 characters, its first 37 and a mark.
// Characters are counted as a player sees them (grapheme clusters): an emoji
// outside the Basic Multilingual Plane, a flag, an emoji with a skin tone or
// a letter with combining accents is one character, and none is ever cut in
// half.
QString rowTitle(const QString& title)
{
    constexpr int kWhole = 38;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, title);
    qsizetype cutAt = 0;
    for (int count = 0; count < kWhole; ++count) {
        const qsizetype next = graphemes.toNextBoundary();
        if (next < 0 || next >= title.size())
            return title;
        if (count == kWhole - 2)
            cutAt = next;
    }
    // 38 characters end before the end of the title: it has more.
    return title.left(cutAt) + u'…';
}

// A JSON number cut toward zero; out-of-range values stop at the ends.
qint64 cutToInt64(const QJsonValue& v)
{
    if (!v.isDouble())
        return 0;
    const double d = std::trunc(v.toDouble());
    if (d >= 9223372036854775807.0)
        return std::numeric_limits<qint64>::max();
    if (d <= -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    return qint64(d);
}

qint32 idOf(const QJsonObject& o)
{
    return qint32(cutToInt64(o.value(u"id"_s)));
}

qint64 createdAtOf(const QJsonObject& o)
{
    return cutToInt64(o.value(u"createdAt"_s));
}

bool pinnedOf(const QJsonObject& o)
{
    return o.value(u"pinned"_s).isBool() && o.value(u"pinned"_s).toBool();
}

QString localDate(qint64 secs, const QString& format)
{
    return QDateTime::fromSecsSinceEpoch(secs).toLocalTime().toString(format);
}

// The announcements of a reply: pinned first, then the larger id.
QList<QJsonObject> sortedAnnouncements(const QByteArray& body)
{
    const QJsonArray data = QJsonDocument::fromJson(body).object().value(u"data"_s).toArray();
    struct Entry {
        bool pinned;
        qint64 id;
        QJsonObject object;
    };
    QList<Entry> entries;
    entries.reserve(data.size());
    for (const QJsonValue& v : data) {
        const QJsonObject o = v.toObject();
        entries.append({ pinnedOf(o), cutToInt64(o.value(u"id"_s)), o });
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.pinned != b.pinned)
            return a.pinned;
        return a.id > b.id;
    });
    QList<QJsonObject> sorted;
    sorted.reserve(entries.size());
    for (const Entry& e : std::as_const(entries))
        sorted.append(e.object);
    return sorted;
}

} // namespace

void AnnouncePage::buildAnnouncementArea()
{
    auto* main = static_cast<QVBoxLayout*>(layout());

    annStatus = new QLabel(kLoading, this);
    annStatus->setObjectName(u"lobbyStatusText"_s);
    main->addWidget(annStatus);

    listArea = new QScrollArea(this);
    listArea->setWidgetResizable(true);
    listArea->setFrameShape(QFrame::NoFrame);
    // The list takes the height the page leaves it, and scrolls inside. Its
    // least height still shows a few rows below the game bar in a window on
    // a short screen, so the window never scrolls for the list.
    listArea->setMinimumHeight(100);
    main->addWidget(listArea, 1);

    detailPanel = new QFrame(this);
    detailPanel->setObjectName(u"panel"_s);
    auto* detail = new QVBoxLayout(detailPanel);
    detail->setContentsMargins(12, 8, 12, 8);
    detail->setSpacing(8);
    // The way back, the title and the date share one line: the height is
    // the text's, which a short screen has little of.
    auto* backRow = new QHBoxLayout;
    backRow->setSpacing(14);
    auto* back = new QPushButton(u"‹ 返回公告列表"_s, detailPanel);
    back->setObjectName(u"btnSecondary"_s);
    back->setCursor(Qt::PointingHandCursor);
    back->setFixedHeight(34);
    backRow->addWidget(back, 0, Qt::AlignTop);
    detailTitle = new QLabel(detailPanel);
    detailTitle->setTextFormat(Qt::PlainText);
    detailTitle->setWordWrap(true);
    detailTitle->setStyleSheet(kDetailTitleStyle);
    detailTitle->setMinimumHeight(34);
    backRow->addWidget(detailTitle, 1);
    detailDate = new QLabel(detailPanel);
    detailDate->setStyleSheet(kDateStyle);
    detailDate->setMinimumHeight(34);
    backRow->addWidget(detailDate, 0, Qt::AlignTop);
    detail->addLayout(backRow);
    detailView = new NetImgTextBrowser(detailPanel);
    detail->addWidget(detailView, 1);
    main->addWidget(detailPanel, 1);
    detailPanel->hide();
    connect(back, &QPushButton::clicked, this, &AnnouncePage::showList);

    retryTimer = new QTimer(this);
    retryTimer->setSingleShot(true);
    connect(retryTimer, &QTimer::timeout, this, &AnnouncePage::retryNow);

    setStyleSheet(kAnnouncementsStyle);
    refresh();
}

void AnnouncePage::refresh()
{
    retryTimer->stop();
    retriesDone = 0;
    sendRequest();
}

void AnnouncePage::sendRequest()
{
    lastRequestMs = Clock::nowMSecs();
    const QUrl url(Deployment::current().productSiteUrl + u"/api/game-announcements"_s);
    KestalHttp::plainGetTelling(
        url, this, [this](bool ok, int status, const QByteArray& body, KestalHttp::Failure why) {
            onAnnouncements(ok, status, body, why);
        });
}

int AnnouncePage::retryWaitMs() const
{
    return retryTimer->isActive() ? retryTimer->interval() : -1;
}

void AnnouncePage::retryNow()
{
    annStatus->setText(kRetrying.arg(QString::number(retriesDone), QString::number(retryDelays().size())));
    annStatus->show();
    sendRequest();
}

void AnnouncePage::endRetryWaitForTest()
{
    if (retryTimer->isActive()) {
        retryTimer->stop();
        retryNow();
    }
}

void AnnouncePage::setRetryDelaysForTest(const QList<int>& delaysMs)
{
    g_retryDelaysForTestMs = delaysMs;
}

void AnnouncePage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    recheckStoredClient();
    if (Clock::nowMSecs() - lastRequestMs >= kRefreshAfterMs)
        refresh();
}

void AnnouncePage::onAnnouncements(bool ok, int status, const QByteArray& body, KestalHttp::Failure why)
{
    const quint64 ticket = ++replyTicket;
    const bool mayPass = why == KestalHttp::Failure::TimedOut || why == KestalHttp::Failure::Unreachable;
    if (!ok && mayPass && retriesDone < retryDelays().size()) {
        const int waitMs = retryDelays().at(retriesDone++);
        const QString text = why == KestalHttp::Failure::TimedOut ? kRetryTimedOut : kRetryUnreachable;
        annStatus->setText(text.arg(QString::number((waitMs + 999) / 1000), QString::number(retriesDone),
            QString::number(retryDelays().size())));
        annStatus->show();
        qWarning().noquote() << u"[Announce] 公告请求未得到回复, 稍后重试:"_s
                             << (why == KestalHttp::Failure::TimedOut ? u"timeout"_s : u"unreachable"_s) << retriesDone;
        retryTimer->start(waitMs);
        return;
    }
    if (!ok || status != 200) {
        annStatus->setText(why == KestalHttp::Failure::TooLarge ? kTooLarge : kLoadFailed);
        annStatus->show();
        return;
    }
    // A reply of megabytes takes a good part of a frame to parse and sort:
    // on the lists' thread, the window goes on meanwhile.
    runOnListsThread<QList<QJsonObject>>(
        this, [body] { return sortedAnnouncements(body); },
        [this, ticket](QList<QJsonObject> sorted) {
            if (ticket == replyTicket)
                showAnnouncements(std::move(sorted));
        });
}

void AnnouncePage::showAnnouncements(QList<QJsonObject> sorted)
{
    if (sorted.isEmpty()) {
        annStatus->setText(kNoAnnouncements);
        annStatus->show();
        return;
    }
    // An empty status line gives its height to the list.
    annStatus->clear();
    annStatus->hide();
    announcements = std::move(sorted);

    if (!detailPanel->isVisible())
        showList();

    if (!annShotDone) {
        const QByteArray shot = qgetenv("VANTOR_SHOT_ANN_DETAIL");
        if (!shot.isEmpty()) {
            annShotDone = true;
            showDetail(shot.toInt(nullptr, 10));
        }
    }
}

void AnnouncePage::showList()
{
    // What the closed announcement held (its document, its pictures) goes,
    // and a read of it still under way is no longer waited for.
    detailView->clearContent();
    detailPanel->hide();
    listArea->show();
    if (listContainer)
        listContainer->deleteLater();

    listContainer = new QWidget;
    listContainer->setStyleSheet(kListStyle);
    auto* column = new QVBoxLayout(listContainer);
    column->setContentsMargins(10, 6, 10, 10);
    column->setSpacing(8);
    for (const QJsonObject& a : std::as_const(announcements)) {
        auto* row = new ClickableFrame(listContainer);
        row->setCursor(Qt::PointingHandCursor);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(16, 9, 12, 9);
        line->setSpacing(10);
        if (pinnedOf(a)) {
            auto* badge = new QLabel(u"置顶"_s, row);
            badge->setStyleSheet(kBadgeStyle);
            line->addWidget(badge);
        }
        // A long title is cut by its count of characters, and again to the
        // width the row has where it still does not fit: how wide a title
        // draws depends on the system's font engine (Windows draws this
        // weight bold), and a row wider than the list hides its date and end
        // mark. The tip holds the whole title.
        auto* title = new ShopElidedLabel(row);
        title->setTextFormat(Qt::PlainText);
        QFont font = title->font();
        font.setWeight(QFont::DemiBold);
        font.setPointSize(11);
        title->setFont(font);
        const QString whole = a.value(u"title"_s).toString();
        title->setFullText(rowTitle(whole), whole);
        line->addWidget(title, 1);
        const qint64 createdAt = createdAtOf(a);
        if (createdAt > 0) {
            auto* date = new QLabel(localDate(createdAt, u"MM-dd"_s), row);
            date->setStyleSheet(kDateStyle);
            line->addWidget(date);
        }
        auto* mark = new QLabel(u"›"_s, row);
        mark->setStyleSheet(kEndMarkStyle);
        line->addWidget(mark);
        const qint32 id = idOf(a);
        row->onClick = [this, id] { showDetail(id); };
        column->addWidget(row);
    }
    column->addStretch(1);
    listArea->setWidget(listContainer);
}

void AnnouncePage::showDetail(int id)
{
    const auto it = std::find_if(
        announcements.cbegin(), announcements.cend(), [id](const QJsonObject& o) { return idOf(o) == id; });
    if (it == announcements.cend())
        return;
    detailTitle->setText(it->value(u"title"_s).toString());
    const qint64 createdAt = createdAtOf(*it);
    if (createdAt > 0) {
        detailDate->setText(localDate(createdAt, u"yyyy-MM-dd"_s));
        detailDate->show();
    } else {
        detailDate->clear();
        detailDate->hide();
    }
    // Made into markup and read off the GUI thread: an announcement may be
    // megabytes.
    detailView->setCurrentContent(it->value(u"content"_s).toString(), &AnnouncePage::announcementHtml);
    listArea->hide();
    detailPanel->show();
    // Where a short screen makes the main window scroll, the back button and
    // the text come into view together; once more after the window's pending
    // layout, which may still move the page.
    const auto intoView = [this] {
        if (detailPanel->isVisible())
            screenfit::bringIntoView(this);
    };
    intoView();
    QTimer::singleShot(0, this, intoView);
}

QString AnnouncePage::contentToHtml(const QString& content) const
{
    return announcementHtml(content);
}

QString AnnouncePage::announcementHtml(const QString& content)
{
    // Made for each call: this runs on any thread.
    const QRegularExpression urlRe(u"(https?://[^\\s<>\"']+)"_s);
    const QRegularExpression imgRe(u"\\.(png|jpe?g|gif|webp)(\\?|#|$)"_s, QRegularExpression::CaseInsensitiveOption);

    // Markup is told by the same reader that shows it: any tag of an element
    // it knows, an end tag too, outside comments.
    const QStringView trimmed = QStringView(content).trimmed();
    if (markup::isMarkup(trimmed))
        return content.trimmed();
    // Lines go into blocks of about kLineBlockChars characters, a line break
    // between them: a block is where a long text is read and shown a part at
    // a time, and what Qt lays out whole; and each block holds some hundreds
    // of bytes of its own (its layout, its place in the document) however
    // short, so a block for every line of a plain text of megabytes took
    // tens of megabytes. An empty line is a line break, as tall as a line.
    QString out;
    qsizetype blockChars = 0;
    bool open = false;
    for (const QStringView line : trimmed.split(u'\n')) {
        const bool empty = line.trimmed().isEmpty();
        if (open && (empty || blockChars < kLineBlockChars)) {
            out += u"<br>"_s;
        } else {
            if (open)
                out += u"</div>"_s;
            out += u"<div>"_s;
            open = true;
            blockChars = 0;
        }
        if (empty)
            continue;
        blockChars += line.size();
        const QString escaped = line.toString().toHtmlEscaped();
        qsizetype last = 0;
        auto matches = urlRe.globalMatch(escaped);
        while (matches.hasNext()) {
            const QRegularExpressionMatch m = matches.next();
            out += QStringView(escaped).mid(last, m.capturedStart(1) - last);
            const QString url = m.captured(1);
            if (imgRe.match(url).hasMatch())
                out += u"<img src=\"%1\">"_s.arg(url);
            else
                out += u"<a href=\"%1\">%1</a>"_s.arg(url);
            last = m.capturedEnd(1);
        }
        out += QStringView(escaped).mid(last);
    }
    out += u"</div>"_s;
    return out;
}
