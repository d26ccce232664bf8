// The support page against the dev game site's tickets: a new ticket and
// its replies, staff answers by polling, the history at start, pictures both
// ways, and every failure the page tells the player about.
#include "CommunityTest.h"
#include "gameaccess/DialogProbe.h"
#include "support/LauncherLook.h"

#include "base/AppConfig.h"
#include "base/WebPicture.h"
#include "community/FeedbackPage.h"
#include "community/TicketChatView.h"
#include "support/TestEnv.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QTextTable>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

struct Bubble {
    bool staff = false;
    QString text;
    QStringList images;
};

// The chat's bubbles in order: each is a table with the message cell on one
// side and an empty spacer cell on the other.
QList<Bubble> bubbles(FeedbackPage& page)
{
    QList<Bubble> out;
    QTextDocument* doc = page.findChild<TicketChatView*>()->document();
    for (QTextFrame* frame : doc->rootFrame()->childFrames()) {
        auto* table = qobject_cast<QTextTable*>(frame);
        if (!table || table->columns() != 2)
            continue;
        Bubble b;
        b.staff = table->cellAt(0, 1).firstPosition() == table->cellAt(0, 1).lastPosition();
        const QTextTableCell cell = table->cellAt(0, b.staff ? 0 : 1);
        QTextCursor cursor(doc);
        cursor.setPosition(cell.firstPosition());
        cursor.setPosition(cell.lastPosition(), QTextCursor::KeepAnchor);
        b.text = cursor.selectedText().replace(QChar::LineSeparator, u'\n').replace(QChar::ParagraphSeparator, u'\n');
        for (auto it = cell.begin(); !it.atEnd(); ++it) {
            for (auto f = it.currentBlock().begin(); !f.atEnd(); ++f) {
                if (f.fragment().charFormat().isImageFormat())
                    b.images << f.fragment().charFormat().toImageFormat().name();
            }
        }
        out << b;
    }
    return out;
}

// The message part of a bubble, without the sender label and the time.
QString messageOf(const Bubble& b)
{
    const qsizetype cut = b.text.lastIndexOf(u'\n');
    return cut < 0 ? QString() : b.text.left(cut).remove(QChar::ObjectReplacementCharacter);
}

QByteArray png(int extraBytes = 0)
{
    QImage image(32, 24, QImage::Format_RGB32);
    image.fill(QColor(0x30, 0x90, 0x60));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes + QByteArray(extraBytes, '\0');
}

} // namespace

class TestFeedbackPage : public QObject {
    Q_OBJECT

    testenv::TempFolder m_app;
    std::unique_ptr<DevService> m_svc;

    QLineEdit* input(FeedbackPage& page) { return page.findChild<QLineEdit*>(); }
    QPushButton* sendButton(FeedbackPage& page) { return page.findChild<QPushButton*>(u"btnPrimary"_s); }
    QLabel* status(FeedbackPage& page) { return page.findChildren<QLabel*>(u"logoSub"_s).value(0); }
    QLabel* attachLabel(FeedbackPage& page) { return page.findChildren<QLabel*>(u"logoSub"_s).value(1); }

    QJsonArray tickets() { return m_svc->state(u"gamesite"_s).value(u"tickets"_s).toArray(); }
    QJsonObject ticket(int i = -1)
    {
        const QJsonArray all = tickets();
        return all.at(i < 0 ? all.size() - 1 : i).toObject();
    }
    int ticketRequests()
    {
        int n = 0;
        for (const QJsonValue& v : m_svc->received(u"gamesite"_s))
            n += v.toObject().value(u"path"_s).toString().startsWith(u"/api/ticket/"_s) ? 1 : 0;
        return n;
    }

    void staffSays(const QJsonObject& reply)
    {
        QJsonObject r = reply;
        if (!r.contains(u"ticket_id"_s))
            r.insert(u"ticket_id"_s, ticket().value(u"ticket_id"_s));
        QVERIFY(!m_svc->setState(u"gamesite"_s, { { u"ticket_reply"_s, r } }).contains(u"error"_s));
    }

    void knob(const QString& path, const QJsonObject& definition)
    {
        QJsonObject k = definition;
        k.insert(u"area"_s, u"gamesite"_s);
        k.insert(u"path"_s, path);
        QVERIFY(m_svc->knob(k).value(u"ok"_s).toBool());
    }

    void type(FeedbackPage& page, const QString& text)
    {
        input(page)->setText(text);
        QTest::keyClick(input(page), Qt::Key_Return);
    }

    // Chooses `path` in the page's file dialog.
    void attach(FeedbackPage& page, const QString& path)
    {
        QTimer answering;
        answering.setInterval(20);
        QElapsedTimer since;
        since.start();
        connect(&answering, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            // A dialog that never takes the name must fail the case, not
            // hold the whole test until its time-out.
            if (since.elapsed() > 30000) {
                dialog->reject();
                return;
            }
            // The whole path goes into the name field itself: selectFile()
            // leaves the field alone once it has the focus, which on a busy
            // machine it may already have. Tried again on the next tick
            // while the dialog still refuses the name.
            if (auto* name = dialog->findChild<QLineEdit*>(u"fileNameEdit"_s))
                name->setText(path);
            else
                dialog->selectFile(path);
            QMetaObject::invokeMethod(dialog, "accept");
        });
        answering.start();
        page.pickAttach();
        QCOMPARE(attachLabel(page)->text(), QFileInfo(path).fileName());
    }

    // A page with one ticket opened by `first`, its answer drawn.
    void openTicket(FeedbackPage& page, const QString& first)
    {
        type(page, first);
        QTRY_COMPARE_WITH_TIMEOUT(
            status(page)->text(), u"会话 %1 · 处理中"_s.arg(ticket().value(u"ticket_id"_s).toString()), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(sendButton(page)->isEnabled(), 10000);
    }

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        qputenv("KESTAL_TIME_SCALE", "25"); // polls every 200 ms
        QVERIFY(AppConfig::setAppDirForTest(m_app.path()));
        m_svc = std::make_unique<DevService>(
            QStringList { u"--areas"_s, u"gamesite"_s, u"--addr"_s, u"gamesite=127.0.0.1:0"_s });
        QVERIFY2(m_svc->isReady(), qPrintable(m_svc->error()));
        QVERIFY(testui::applyLook());
    }

    void init()
    {
        QVERIFY(m_svc->reset());
        community::pointAt(*m_svc);
        probe::store().clear();
    }

    void firstStartWithoutToken()
    {
        FeedbackPage page(u"demo"_s);
        QCOMPARE(status(page)->text(), u"新会话"_s);
        const auto shown = bubbles(page);
        QCOMPARE(shown.size(), 1);
        QVERIFY(shown[0].staff);
        QCOMPARE(messageOf(shown[0]),
            u"您好！我是 Kestal 客服助手。请直接输入您遇到的问题，可以点「附图」发截图，我们会尽快在这里回复您。"_s);
        QTest::qWait(200);
        QCOMPARE(ticketRequests(), 0);
    }

    // The first message opens a ticket with the form as typed ("+", "&" and
    // "%20" arrive as themselves), the token is kept protected, staff answers come
    // in by polling and are shown as text, and an ended ticket stops polling.
    void ticketConversation()
    {
        FeedbackPage page { QString() };
        page.setAccount(u"demo"_s);
        page.resize(800, 600);
        page.show();
        const QString first = u"卡在墙里 1+1 & a=%20%41 怎么办？请尽快帮我处理一下谢谢！"_s;
        openTicket(page, first);
        const QJsonObject t = ticket();
        QCOMPARE(t.value(u"title"_s).toString(), first.left(20));
        QCOMPARE(t.value(u"detail"_s).toString(), first);
        QCOMPARE(t.value(u"type"_s).toString(), u"help"_s);
        QCOMPARE(t.value(u"account"_s).toString(), u"demo"_s);
        QCOMPARE(t.value(u"contact"_s).toString(), QString());
        QCOMPARE(t.value(u"client"_s).toString(), u"qt"_s);
        QCOMPARE(t.value(u"client_version"_s).toString(), u"kestal-qt"_s);
        const QString stored = probe::store().value(u"tk_token"_s).toString();
        QVERIFY2(stored.startsWith(u"dp1:"_s), qPrintable(stored));
        QVERIFY(!stored.contains(t.value(u"token"_s).toString()));
        QCOMPARE(input(page)->text(), QString());
        QCOMPARE(messageOf(bubbles(page).last()), first);
        QVERIFY(!bubbles(page).last().staff);

        // Staff writes markup: it is shown as typed, and its picture is not fetched.
        staffSays({ { u"content"_s,
            u"<b>粗体</b><img src=\"https://127.0.0.1:1/x.png\">请<a href=\"file:///c\">点</a>"_s } });
        staffSays({ { u"content"_s, u"草稿不显示"_s }, { u"is_draft"_s, true } });
        staffSays({ { u"content"_s, u"玩家自己的话不重复"_s }, { u"from_role"_s, u"player"_s } });
        QTRY_COMPARE_WITH_TIMEOUT(bubbles(page).size(), 3, 10000);
        QTest::qWait(500);
        QCOMPARE(bubbles(page).size(), 3);
        QCOMPARE(messageOf(bubbles(page)[2]),
            u"<b>粗体</b><img src=\"https://127.0.0.1:1/x.png\">请<a href=\"file:///c\">点</a>"_s);
        QVERIFY(bubbles(page)[2].staff);
        QVERIFY(bubbles(page)[2].images.isEmpty());
        QVERIFY(bubbles(page)[2].text.contains(u"客服 "_s));

        // Only the exact word ends the ticket.
        m_svc->setState(u"gamesite"_s,
            { { u"ticket_status"_s,
                QJsonObject { { u"ticket_id"_s, t.value(u"ticket_id"_s) }, { u"status"_s, u"Closed"_s } } } });
        QTest::qWait(600);
        QVERIFY(!status(page)->text().startsWith(u"本会话已结束"_s));
        m_svc->setState(u"gamesite"_s,
            { { u"ticket_status"_s,
                QJsonObject { { u"ticket_id"_s, t.value(u"ticket_id"_s) }, { u"status"_s, u"closed"_s } } } });
        QTRY_COMPARE_WITH_TIMEOUT(status(page)->text(), u"本会话已结束（closed）——点「清除」可再提问"_s, 10000);
        const int afterEnd = ticketRequests();
        QTest::qWait(600);
        QCOMPARE(ticketRequests(), afterEnd);

        // A further message replies to the same ticket and polls again.
        type(page, u"再问 1+1=2?"_s);
        QTRY_COMPARE_WITH_TIMEOUT(bubbles(page).size(), 4, 10000);
        QCOMPARE(tickets().size(), 1);
        const QJsonArray messages = ticket().value(u"messages"_s).toArray();
        QCOMPARE(messages.last().toObject().value(u"content"_s).toString(), u"再问 1+1=2?"_s);
        QTRY_VERIFY_WITH_TIMEOUT(ticketRequests() > afterEnd + 1, 10000);
        const QJsonObject reply = community::lastRequestTo(
            *m_svc, u"gamesite"_s, u"/api/ticket/%1/reply"_s.arg(t.value(u"ticket_id"_s).toString()));
        QVERIFY(!reply.value(u"headers"_s).toObject().value(u"x-wow-key"_s).toString().isEmpty());
        probe::shoot(&page, u"feedback_conversation"_s);

        // "清除" starts over locally and keeps the stored token.
        probe::button(&page, u"清除"_s)->click();
        QCOMPARE(status(page)->text(), u"新会话"_s);
        QCOMPARE(bubbles(page).size(), 1);
        QCOMPARE(probe::store().value(u"tk_token"_s).toString(), stored);
    }

    // At start the stored token's first ticket is drawn whole: its question,
    // then every message but the drafts; staff pictures arrive through the
    // ticket API with the file key.
    void historyAtStart()
    {
        {
            FeedbackPage opener(u"demo"_s);
            openTicket(opener, u"第一个问题"_s);
        }
        const QString picture = QString::fromLatin1(png().toBase64());
        staffSays({ { u"content"_s, u"一"_s } });
        staffSays({ { u"content"_s, u"草稿一"_s }, { u"is_draft"_s, true } });
        staffSays({ { u"content"_s, u"二，见图"_s }, { u"attachment"_s, picture } });
        staffSays({ { u"content"_s, u"草稿二"_s }, { u"is_draft"_s, true } });
        staffSays({ { u"content"_s, u"三"_s }, { u"from_role"_s, u"player"_s } });
        FeedbackPage page(u"demo"_s);
        page.resize(800, 700);
        page.show();
        QTRY_COMPARE_WITH_TIMEOUT(bubbles(page).size(), 4, 10000);
        const auto shown = bubbles(page);
        QCOMPARE(status(page)->text(), u"会话 %1 · open"_s.arg(ticket().value(u"ticket_id"_s).toString()));
        QCOMPARE(messageOf(shown[0]), u"第一个问题"_s);
        QVERIFY(!shown[0].staff);
        QCOMPARE(messageOf(shown[1]), u"一"_s);
        QCOMPARE(messageOf(shown[2]), u"二，见图"_s);
        QCOMPARE(shown[2].images.size(), 1);
        QVERIFY(!shown[3].staff);
        const QString ref = ticket().value(u"messages"_s).toArray()[2].toObject().value(u"attachment_ref"_s).toString();
        QTRY_VERIFY_WITH_TIMEOUT(
            community::requestsTo(*m_svc, u"gamesite"_s, u"/api/ticket/attachment/"_s + ref) == 1, 10000);
        const QJsonObject fetched = community::lastRequestTo(*m_svc, u"gamesite"_s, u"/api/ticket/attachment/"_s + ref);
        QCOMPARE(fetched.value(u"status"_s).toInt(), 200);
        QTextDocument* doc = page.findChild<TicketChatView*>()->document();
        QTRY_VERIFY_WITH_TIMEOUT(
            !doc->resource(QTextDocument::ImageResource, QUrl(shown[2].images[0])).value<QImage>().isNull(), 10000);
        probe::shoot(&page, u"feedback_history"_s);

        // Polls that bring nothing new, or only the player's own words, add nothing.
        QTest::qWait(500);
        QCOMPARE(bubbles(page).size(), 4);
        staffSays({ { u"content"_s, u"玩家的"_s }, { u"from_role"_s, u"player"_s } });
        QTest::qWait(500);
        QCOMPARE(bubbles(page).size(), 4);
        staffSays({ { u"content"_s, u"新回复"_s }, { u"from_role"_s, u"gm"_s } });
        QTRY_COMPARE_WITH_TIMEOUT(bubbles(page).size(), 5, 10000);
        QCOMPARE(messageOf(bubbles(page).last()), u"新回复"_s);
    }

    // A staff picture past the size the desk takes in is not shown, even
    // though its first bytes are a whole picture; the desk's pictures are
    // asked for as stored, never compressed.
    void attachmentPastTheCap()
    {
        {
            FeedbackPage opener(u"demo"_s);
            openTicket(opener, u"第一个问题"_s);
        }
        const QString picture = QString::fromLatin1(png().toBase64());
        staffSays({ { u"content"_s, u"大图"_s }, { u"attachment"_s, picture } });
        staffSays({ { u"content"_s, u"小图"_s }, { u"attachment"_s, picture } });
        QHash<QString, QString> refs;
        for (const QJsonValue& m : ticket().value(u"messages"_s).toArray())
            refs.insert(
                m.toObject().value(u"content"_s).toString(), m.toObject().value(u"attachment_ref"_s).toString());
        const QString bigPath = u"/api/ticket/attachment/"_s + refs.value(u"大图"_s);
        const QString smallPath = u"/api/ticket/attachment/"_s + refs.value(u"小图"_s);
        knob(bigPath,
            { { u"action"_s, u"answer"_s }, { u"status"_s, 200 }, { u"contentType"_s, u"image/png"_s },
                { u"bodyBase64"_s, QString::fromLatin1(png(int(FeedbackPage::kMaxAttachBytes)).toBase64()) } });
        static QStringList cutLines;
        cutLines.clear();
        static QtMessageHandler previous = nullptr;
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (type == QtWarningMsg && text.startsWith(u"[picture] 回复超过上限"_s))
                cutLines << text;
            previous(type, context, text);
        });
        auto restore = qScopeGuard([] { qInstallMessageHandler(previous); });

        FeedbackPage page(u"demo"_s);
        page.resize(800, 700);
        page.show();
        QTRY_COMPARE_WITH_TIMEOUT(bubbles(page).size(), 3, 10000);
        QString bigName;
        QString smallName;
        for (const Bubble& b : bubbles(page)) {
            if (messageOf(b) == u"大图"_s)
                bigName = b.images.value(0);
            else if (messageOf(b) == u"小图"_s)
                smallName = b.images.value(0);
        }
        QVERIFY(!bigName.isEmpty() && !smallName.isEmpty());
        QTextDocument* doc = page.findChild<TicketChatView*>()->document();
        QTRY_VERIFY_WITH_TIMEOUT(
            !doc->resource(QTextDocument::ImageResource, QUrl(smallName)).value<QImage>().isNull(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(cutLines.size(), 1, 10000);
        QVERIFY2(cutLines.first().contains(bigPath), qPrintable(cutLines.first()));
        // Whatever a refusal leads to has run by now.
        QTRY_VERIFY_WITH_TIMEOUT(webpicture::isIdleForTest(), 10000);
        QVERIFY(doc->resource(QTextDocument::ImageResource, QUrl(bigName)).value<QImage>().isNull());
        for (const QString& path : { bigPath, smallPath }) {
            const QJsonObject asked = community::lastRequestTo(*m_svc, u"gamesite"_s, path);
            QCOMPARE(asked.value(u"headers"_s).toObject().value(u"accept-encoding"_s).toString(), u"identity"_s);
        }
    }

    // What the page can do with a web picture at all: a bare text browser
    // fetches nothing from the web, so without the view's own fetching
    // the staff's pictures would never show.
    void probeBrowserLoadsNoWebPictures()
    {
        struct Plain : QTextBrowser {
            QVariant fetch(const QUrl& url) { return QTextBrowser::loadResource(QTextDocument::ImageResource, url); }
        };
        Plain plain;
        QVERIFY(
            !plain.fetch(QUrl(u"https://%1/api/ticket/attachment/x"_s.arg(m_svc->address(u"gamesite"_s)))).isValid());
    }

    void storedTokenThatLeadsNowhere_data()
    {
        QTest::addColumn<QJsonObject>("listKnob");
        QTest::newRow("unknown token (401)") << QJsonObject();
        QTest::newRow("empty list") << QJsonObject { { u"action"_s, u"answer"_s }, { u"status"_s, 200 },
            { u"body"_s, u"[]"_s } };
        QTest::newRow("not an array") << QJsonObject { { u"action"_s, u"answer"_s }, { u"status"_s, 200 },
            { u"body"_s, u"{\"a\":1}"_s } };
    }

    void storedTokenThatLeadsNowhere()
    {
        QFETCH(QJsonObject, listKnob);
        probe::store().setValue(u"tk_token"_s, *AppConfig::protectToDp1(u"no-such-token"_s, QString()));
        if (!listKnob.isEmpty())
            knob(u"/api/ticket/list"_s, listKnob);
        FeedbackPage page(u"demo"_s);
        QCOMPARE(status(page)->text(), u"正在载入会话…"_s);
        QTRY_COMPARE_WITH_TIMEOUT(status(page)->text(), u"新会话"_s, 10000);
        QCOMPARE(bubbles(page).size(), 1);
        QVERIFY(probe::store().value(u"tk_token"_s).toString().startsWith(u"dp1:"_s));
    }

    // A ticket token left in the clear by an older store is used, then kept
    // only in the protected form.
    void clearTokenIsProtected()
    {
        {
            FeedbackPage opener(u"demo"_s);
            openTicket(opener, u"旧问题"_s);
        }
        const QString token = ticket().value(u"token"_s).toString();
        probe::store().setValue(u"tk_token"_s, token);
        FeedbackPage page(u"demo"_s);
        QTRY_COMPARE_WITH_TIMEOUT(bubbles(page).size(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(status(page)->text().startsWith(u"会话 "_s), 10000);
        const QString stored = probe::store().value(u"tk_token"_s).toString();
        QVERIFY2(stored.startsWith(u"dp1:"_s), qPrintable(stored));
        QCOMPARE(AppConfig::unprotectStored(stored), token);
    }

    void sendFailures_data()
    {
        QTest::addColumn<bool>("reply"); // on a reply rather than the first message
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("notice");
        auto answer = [](int status, const char* body) {
            return QJsonObject { { u"action"_s, u"answer"_s }, { u"status"_s, status },
                { u"body"_s, QString::fromUtf8(body) } };
        };
        QTest::newRow("detail") << false << answer(429, R"({"detail":"<i>提交太频繁</i>","error":"x"})")
                                << u"发送失败：<i>提交太频繁</i>"_s;
        QTest::newRow("error only") << false << answer(400, R"({"error":"内容不合法"})") << u"发送失败：内容不合法"_s;
        QTest::newRow("empty 500") << false << answer(500, "") << u"发送失败：网络异常（HTTP 500）"_s;
        QTest::newRow("no ticket id") << false << answer(201, R"({"player_token":"t"})") << u"发送失败，请稍后再试"_s;
        QTest::newRow("reply refused") << true << answer(403, R"({"error":"会话凭证无效"})")
                                       << u"发送失败：会话凭证无效"_s;
        QTest::newRow("reply huge not json") << true << answer(502, "") << u"发送失败：网络异常（HTTP 502）"_s;
        // Asking again would bring as much again: the text says why, not "network".
        const QByteArray pastTheCap(4 * 1024 * 1024 + 1, 'x');
        QTest::newRow("first message, answer past the cap")
            << false << answer(201, pastTheCap.constData()) << u"发送失败：服务器返回的数据过大"_s;
        QTest::newRow("reply, answer past the cap")
            << true << answer(200, pastTheCap.constData()) << u"发送失败：服务器返回的数据过大"_s;
    }

    // The notice tells why; the text and the chosen picture stay for another try.
    void sendFailures()
    {
        QFETCH(bool, reply);
        QFETCH(QJsonObject, answer);
        QFETCH(QString, notice);
        testenv::TempFolder files;
        QVERIFY(files.write(u"shot.png"_s, png()));
        FeedbackPage page(u"demo"_s);
        page.show();
        if (reply)
            openTicket(page, u"先开一个"_s);
        knob(reply ? u"/api/ticket/%1/reply"_s.arg(ticket().value(u"ticket_id"_s).toString()) : u"/api/ticket/submit"_s,
            answer);
        attach(page, files.file(u"shot.png"_s));
        const int before = bubbles(page).size();
        type(page, u"这条会失败"_s);
        QTRY_VERIFY_WITH_TIMEOUT(page.findChild<TicketChatView*>()->toPlainText().contains(notice), 10000);
        QVERIFY(sendButton(page)->isEnabled());
        QCOMPARE(input(page)->text(), u"这条会失败"_s);
        QCOMPARE(attachLabel(page)->text(), u"shot.png"_s);
        QCOMPARE(bubbles(page).size(), before);
        QCOMPARE(tickets().size(), reply ? 1 : 0);
    }

    void attachments_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<qint64>("size"); // -1: chosen, then gone before sending
        QTest::addColumn<bool>("reply");
        QTest::addColumn<bool>("uploaded");
        QTest::addColumn<QString>("why"); // notice in the chat, or status text after a new ticket
        QTest::newRow("picture with a new ticket") << u"a.png"_s << qint64(0) << false << true << QString();
        QTest::newRow("exactly 10 MB") << u"b.png"_s << qint64(10485760) << true << true << QString();
        QTest::newRow("one byte over, new ticket")
            << u"c.png"_s << qint64(10485761) << false << false << u"status:图片超过10MB，已跳过上传"_s;
        QTest::newRow("one byte over, reply")
            << u"d.png"_s << qint64(10485761) << true << false << u"图片超过10MB，已跳过上传"_s;
        QTest::newRow("refused by the server")
            << u"e.png"_s << qint64(-2) << true << false << u"附件上传失败（状态码 415），客服可能收不到图片"_s;
        QTest::newRow("gone before sending") << u"f.png"_s << qint64(-1) << true << false << u"附件读取失败：f.png"_s;
    }

    void attachments()
    {
        QFETCH(QString, file);
        QFETCH(qint64, size);
        QFETCH(bool, reply);
        QFETCH(bool, uploaded);
        QFETCH(QString, why);
        testenv::TempFolder files;
        QByteArray bytes = size == -2 ? QByteArray("not a picture at all") : png();
        if (size > 0)
            bytes += QByteArray(size - bytes.size(), '\0');
        QVERIFY(files.write(file, bytes));
        FeedbackPage page(u"demo"_s);
        page.resize(800, 700);
        page.show();
        if (reply)
            openTicket(page, u"先开一个"_s);
        attach(page, files.file(file));
        if (size == -1)
            QVERIFY(QFile::remove(files.file(file)));
        const int before = bubbles(page).size();
        type(page, u"附图说明"_s);
        QTRY_COMPARE_WITH_TIMEOUT(bubbles(page).size(), before + (uploaded ? 1 : 2), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(sendButton(page)->isEnabled(), 10000);
        const auto shown = bubbles(page);
        if (uploaded) {
            QCOMPARE(messageOf(shown.last()), u"附图说明"_s);
            QCOMPARE(shown.last().images,
                QStringList { QUrl::fromLocalFile(files.file(file)).toString(QUrl::FullyEncoded) });
            const QJsonArray messages = ticket().value(u"messages"_s).toArray();
            QVERIFY(!messages.last().toObject().value(u"attachment_ref"_s).toString().isEmpty());
        } else {
            QCOMPARE(messageOf(shown[shown.size() - 2]), u"附图说明"_s);
            QCOMPARE(messageOf(shown.last()), u"（图片发送失败）"_s);
            if (why.startsWith(u"status:"_s))
                QCOMPARE(status(page)->text(), why.mid(7));
            else
                QVERIFY(page.findChild<TicketChatView*>()->toPlainText().contains(why));
        }
        QCOMPARE(attachLabel(page)->text(), QString());
        QCOMPARE(input(page)->text(), QString());
        if (file == u"a.png"_s)
            probe::shoot(&page, u"feedback_picture"_s);
    }

    // A server that accepts and never answers gives the send button back
    // after the transfer time-out.
    void serverThatNeverAnswers()
    {
        knob(u"/api/ticket/submit"_s, { { u"action"_s, u"hang"_s } });
        FeedbackPage page(u"demo"_s);
        type(page, u"有人吗"_s);
        QVERIFY(!sendButton(page)->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(sendButton(page)->isEnabled(), 20000);
        QVERIFY(page.findChild<TicketChatView*>()->toPlainText().contains(u"发送失败：网络异常（HTTP 0）"_s));
        QCOMPARE(input(page)->text(), u"有人吗"_s);
    }
};

QTEST_MAIN(TestFeedbackPage)
#include "tst_feedbackpage.moc"
