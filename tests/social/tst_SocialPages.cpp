// The social pages against the dev hub: two seeded accounts drive each other
// through the pages, and knobs script the hub's refusals and bad replies.
#include "../hub/HubWorld.h"

#include "base/AppConfig.h"
#include "hub/FriendPresenceWatcher.h"
#include "hub/HubRequest.h"
#include "lan/GameSession.h"
#include "mainwindow/MainWindow.h"
#include "social/ClubPage.h"
#include "social/FriendWindow.h"
#include "social/InviteDialog.h"
#include "social/MemberCardDialog.h"
#include "social/SocialPage.h"
#include "support/LauncherLook.h"
#include "support/TestEnv.h"
#include "widgets/AvatarLabel.h"
#include "widgets/Theme.h"

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = kHubWaitMs;

QJsonObject friendEntry(const QJsonValue& uid, const QString& name, bool online, int session = 0)
{
    QJsonObject o { { u"name"_s, name }, { u"online"_s, online }, { u"session_id"_s, session }, { u"avatar_id"_s, 2 } };
    if (!uid.isUndefined())
        o.insert(u"user_id"_s, uid);
    return o;
}

// The rows of the friends panel, top to bottom.
QList<QFrame*> panelRows(SocialPage& page)
{
    QList<QFrame*> rows;
    auto* holder = page.findChild<QWidget*>(u"socialListHolder"_s);
    for (int i = 0; holder && i < holder->layout()->count(); ++i) {
        if (auto* row = qobject_cast<QFrame*>(holder->layout()->itemAt(i)->widget()))
            rows << row;
    }
    return rows;
}

QString rowName(QFrame* row)
{
    return row->findChild<QLabel*>(u"friendName"_s)->text();
}

QString labelText(QWidget& w, const QString& objectName)
{
    auto* label = w.findChild<QLabel*>(objectName);
    return label ? label->text() : QString();
}

QPushButton* buttonOf(QWidget& w, const QString& text)
{
    const auto buttons = w.findChildren<QPushButton*>();
    for (QPushButton* b : buttons) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

void clickRow(QWidget* row)
{
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), row->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(row, &release);
}

// Answers the next modal dialog that opens with `act`, from the event loop.
void whenModal(std::function<void(QWidget*)> act)
{
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        timer->stop();
        timer->deleteLater();
        act(modal);
    });
    timer->start();
}

void answerBox(QMessageBox::StandardButton which)
{
    whenModal([which](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        QVERIFY(box);
        box->button(which)->click();
    });
}

QListWidgetItem* findItem(QListWidget* list, const QString& text)
{
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->text() == text)
            return list->item(i);
    }
    return nullptr;
}

QStringList itemTexts(QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

} // namespace

class tst_SocialPages : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    // Friends panel.
    void panelSortsIntoThreeBuckets();
    void panelFailureKeepsTheRows_data();
    void panelFailureKeepsTheRows();
    void panelTokenRulesAndLateReplies();
    void panelBuildsRowsAsTheyComeIntoView();

    // Friend manager.
    void managerSectionsButtonsAndAccept();
    void managerSearchAndCard();
    void managerOverlappingReloadsListOnce();
    void managerJoinAndMessage();

    // Player card.
    void cardFriendRequest_data();
    void cardFriendRequest();
    void cardForAMemberWithoutHub();
    void cardKnowsFriends_data();
    void cardKnowsFriends();

    // Friend request end to end: sent from a card, accepted in the manager,
    // seen online by the poller and the panel of the other account.
    void friendRequestEndToEnd();

    // Invitations.
    void inviteListsOnlineFriends();
    void inviteResult();

    // Clubs.
    void clubCreatedJoinedListedLeft();
    void clubNoticeIsCutTo100();
    void clubWritesAreOneAtATime();
    void clubSignOutDropsALateReply();
    void clubOwnerOnlyControls();
    void clubNamesAndRefusalsShownAsWritten();

    // The main window's openers.
    void mainWindowOpeners();

    void screenshots();

private:
    QString signIn(const QString& user) { return m_hub->signIn(user, user + u"123"_s); }
    int userId(const QString& user);
    bool answer(const QString& path, const QString& method, int status, const QJsonValue& body, int count = 1);
    bool delay(const QString& path, const QString& method, int ms);
    int hits(const QString& path, const QString& method = u"GET"_s) { return m_hub->requests(path, method).size(); }
    // Requests of `method` whose path ends with `suffix`, oldest first.
    QJsonArray sent(const QString& method, const QString& suffix);

    std::unique_ptr<HubWorld> m_hub;
};

void tst_SocialPages::initTestCase()
{
    testenv::isolateUserFolders();
    m_hub = std::make_unique<HubWorld>();
    QVERIFY2(m_hub->isReady(), qPrintable(m_hub->error()));
}

void tst_SocialPages::cleanup()
{
    m_hub->reset();
}

int tst_SocialPages::userId(const QString& user)
{
    const QJsonArray users
        = m_hub->service().state(u"hub"_s).value(u"accounts"_s).toObject().value(u"users"_s).toArray();
    for (const QJsonValue& v : users) {
        if (v.toObject().value(u"username"_s).toString() == user)
            return v.toObject().value(u"id"_s).toInt();
    }
    return 0;
}

QJsonArray tst_SocialPages::sent(const QString& method, const QString& suffix)
{
    QJsonArray found;
    for (const QJsonValue& v : m_hub->service().received(u"hub"_s)) {
        const QJsonObject r = v.toObject();
        if (r.value(u"method"_s).toString() == method && r.value(u"path"_s).toString().endsWith(suffix))
            found.append(r);
    }
    return found;
}

bool tst_SocialPages::answer(const QString& path, const QString& method, int status, const QJsonValue& body, int count)
{
    const QByteArray bytes = body.isObject() ? QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact)
        : body.isArray()                     ? QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact)
                                             : body.toString().toUtf8();
    return m_hub->knob({ { u"path"_s, path }, { u"method"_s, method }, { u"action"_s, u"answer"_s },
        { u"status"_s, status }, { u"body"_s, QString::fromUtf8(bytes) }, { u"contentType"_s, u"application/json"_s },
        { u"count"_s, count } });
}

bool tst_SocialPages::delay(const QString& path, const QString& method, int ms)
{
    return m_hub->knob({ { u"path"_s, path }, { u"method"_s, method }, { u"action"_s, u"delay"_s }, { u"ms"_s, ms } });
}

void tst_SocialPages::panelSortsIntoThreeBuckets()
{
    const QJsonArray friends { friendEntry(11, u"P"_s, false), friendEntry(12, u"Q"_s, true),
        friendEntry(13, u"R"_s, false, 7), friendEntry(14, u"S"_s, true), friendEntry(QJsonValue(), QString(), false),
        friendEntry(15, u"<img src=\"file:///x.png\">坏名字\u0007"_s, false),
        QJsonObject { { u"user_id"_s, u"16"_s }, { u"name"_s, 5 }, { u"online"_s, u"yes"_s } } };
    QVERIFY(answer(u"/api/friends"_s, u"GET"_s, 200, QJsonObject { { u"friends"_s, friends } }));
    SocialPage page(m_hub->base(), nullptr);
    QSignalSpy dm(&page, &SocialPage::dmRequested);
    page.setBearerToken(u"t"_s);
    QTRY_COMPARE_WITH_TIMEOUT(panelRows(page).size(), 7, kWaitMs);

    const QList<QFrame*> rows = panelRows(page);
    QStringList names;
    for (QFrame* row : rows)
        names << rowName(row);
    QCOMPARE(names,
        QStringList(
            { u"R"_s, u"Q"_s, u"S"_s, u"P"_s, u"玩家"_s, u"<img src=\"file:///x.png\">坏名字\u0007"_s, u"玩家"_s }));
    // In a session but not online: first, in game, not counted as online.
    QVERIFY(rows[0]->findChild<QLabel*>(u"friendInGame"_s));
    QCOMPARE(labelText(*rows[0], u"friendInGame"_s), u"● 对局中"_s);
    QCOMPARE(labelText(*rows[0], u"friendSub"_s), u"正在游戏"_s);
    QCOMPARE(labelText(*rows[1], u"friendOnline"_s), u"● 在线"_s);
    QCOMPARE(labelText(*rows[3], u"friendOffline"_s), u"○ 离线"_s);
    QCOMPARE(labelText(*rows[3], u"friendSub"_s), u"点一下发消息"_s);
    QCOMPARE(labelText(page, u"socialCount"_s), u"7 位好友 · 2 人在线"_s);
    // Another player's name is never markup.
    for (QFrame* row : rows)
        QCOMPARE(row->findChild<QLabel*>(u"friendName"_s)->textFormat(), Qt::PlainText);

    clickRow(rows[0]);
    QCOMPARE(dm.size(), 1);
    QCOMPARE(dm.at(0).at(0).toString(), u"13"_s);
    QCOMPARE(dm.at(0).at(1).toString(), u"R"_s);
    // No user id, or one of the wrong type: no picture request, no click.
    clickRow(rows[4]);
    clickRow(rows[6]);
    QCOMPARE(dm.size(), 1);
    QCOMPARE(rows[4]->findChild<AvatarLabel*>()->avatarId(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(hits(u"/api/users/11/avatar"_s), 1, kWaitMs);
    QCOMPARE(hits(u"/api/users/0/avatar"_s), 0);
    // The seeded users have no picture: the built-in one stays.
    QTest::qWait(200);
    QVERIFY(rows[3]->findChild<AvatarLabel*>()->customPixmap().isNull());
}

void tst_SocialPages::panelFailureKeepsTheRows_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("hint");
    QTest::newRow("server error") << 500 << u"{\"detail\":\"x\"}"_s << u"没取到好友列表（500）"_s;
    QTest::newRow("not an object") << 200 << u"[1,2,3]"_s << u"没取到好友列表（200）"_s;
    QTest::newRow("not json") << 200 << u"<html>"_s << u"没取到好友列表（200）"_s;
    QTest::newRow("no answer") << 0 << QString() << u"暂时连不上服务器，稍后再试"_s;
    // Asking again brings the same list: nothing offers it.
    QTest::newRow("past the size cap") << 200 << u"{}"_s + QString(hubreq::kMaxReplyBytes, u' ')
                                       << u"服务器返回的数据过大，无法加载"_s;
}

void tst_SocialPages::panelFailureKeepsTheRows()
{
    QFETCH(int, status);
    QFETCH(QString, body);
    QFETCH(QString, hint);
    if (status == 0) {
        SocialPage page(HubWorld::deadBase(), nullptr);
        page.setBearerToken(u"t"_s);
        QTRY_COMPARE_WITH_TIMEOUT(page.findChildren<QLabel*>(u"socialCount"_s).last()->text(), hint, kWaitMs);
        QVERIFY(labelText(page, u"socialCount"_s).isEmpty());
        return;
    }
    const QString token = signIn(u"demo"_s);
    SocialPage page(m_hub->base(), nullptr);
    page.setBearerToken(token);
    QTRY_COMPARE_WITH_TIMEOUT(panelRows(page).size(), 2, kWaitMs);
    const QString count = labelText(page, u"socialCount"_s);
    QVERIFY(answer(u"/api/friends"_s, u"GET"_s, status, body));
    page.refresh();
    QTRY_COMPARE_WITH_TIMEOUT(page.findChildren<QLabel*>(u"socialCount"_s).last()->text(), hint, kWaitMs);
    QCOMPARE(panelRows(page).size(), 2);
    QCOMPARE(labelText(page, u"socialCount"_s), count);
}

void tst_SocialPages::panelTokenRulesAndLateReplies()
{
    const QString demo = signIn(u"demo"_s);
    const QString alice = signIn(u"alice"_s);
    SocialPage page(m_hub->base(), nullptr);
    QLabel* hint = page.findChildren<QLabel*>(u"socialCount"_s).last();
    page.refresh();
    QCOMPARE(hint->text(), u"先登录，看好友在不在"_s);
    QCOMPARE(hits(u"/api/friends"_s), 0);

    page.setBearerToken(demo);
    QTRY_COMPARE_WITH_TIMEOUT(hint->text(), u"点一下好友，直接发消息"_s, kWaitMs);
    page.setBearerToken(demo);
    page.setBearerToken(alice);
    QTest::qWait(300);
    QCOMPARE(hits(u"/api/friends"_s), 1);

    // Two loads in flight: the earlier, answered last, is ignored. The
    // later one goes with Alice's token, which Alice's list shows.
    QVERIFY(delay(u"/api/friends"_s, u"GET"_s, 1500));
    QVERIFY(answer(u"/api/friends"_s, u"GET"_s, 200, QJsonObject { { u"friends"_s, QJsonArray() } }, 1));
    hint->clear();
    page.refresh();
    page.refresh();
    QTRY_COMPARE_WITH_TIMEOUT(hint->text(), u"点一下好友，直接发消息"_s, kWaitMs);
    QCOMPARE(panelRows(page).size(), 1);
    QCOMPARE(rowName(panelRows(page).at(0)), u"演示玩家"_s);
    QTest::qWait(2000);
    QCOMPARE(panelRows(page).size(), 1);
    QCOMPARE(hint->text(), u"点一下好友，直接发消息"_s);

    // A second load leaves nothing of the first.
    QVERIFY(answer(u"/api/friends"_s, u"GET"_s, 200, QJsonObject { { u"friends"_s, QJsonArray() } }, 1));
    page.refresh();
    QTRY_COMPARE_WITH_TIMEOUT(hint->text(), u"还没有好友——点右上「管理好友」加一个"_s, kWaitMs);
    QCOMPARE(labelText(page, u"socialCount"_s), u"0 位好友 · 0 人在线"_s);
    QCOMPARE(panelRows(page).size(), 0);

    // A list under way when the account signs out never shows.
    QVERIFY(delay(u"/api/friends"_s, u"GET"_s, 1000));
    page.refresh();
    page.setBearerToken(QString());
    QCOMPARE(hint->text(), u"先登录，看好友在不在"_s);
    QVERIFY(labelText(page, u"socialCount"_s).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(hits(u"/api/friends"_s), 5, kWaitMs);
    QTest::qWait(1500);
    QCOMPARE(panelRows(page).size(), 0);
    QCOMPARE(hint->text(), u"先登录，看好友在不在"_s);

    // Signing in again loads again.
    page.setBearerToken(demo);
    QTRY_COMPARE_WITH_TIMEOUT(panelRows(page).size(), 2, kWaitMs);
}

// A hub with thousands of friends: the panel makes the rows of its first
// screen and asks for their pictures only, and the next ones as the list is
// scrolled down; a short list afterwards leaves only its rows.
void tst_SocialPages::panelBuildsRowsAsTheyComeIntoView()
{
    QVERIFY(m_hub->service()
                .setState(u"hub"_s, QJsonObject { { u"lists"_s, QJsonObject { { u"friends"_s, 10000 } } } })
                .contains(u"lists"_s));
    SocialPage page(m_hub->base(), nullptr);
    page.resize(420, 600);
    page.setBearerToken(signIn(u"demo"_s));
    QTRY_VERIFY_WITH_TIMEOUT(labelText(page, u"socialCount"_s).startsWith(u"10000 位好友"_s), kWaitMs);
    const qsizetype first = panelRows(page).size();
    QVERIFY2(first > 0 && first < 100, qPrintable(QString::number(first)));
    QCOMPARE(rowName(panelRows(page).first()), u"阿丽丝"_s);
    QTRY_COMPARE_WITH_TIMEOUT(m_hub->requests(u"/api/users/1000000/avatar"_s).size(), 1, kWaitMs);
    QCOMPARE(m_hub->requests(u"/api/users/1009999/avatar"_s).size(), 0);

    page.show();
    QScrollBar* bar = page.findChild<QScrollArea*>(u"socialScroll"_s)->verticalScrollBar();
    QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0, kWaitMs);
    bar->setValue(bar->maximum());
    QTRY_VERIFY_WITH_TIMEOUT(panelRows(page).size() > first, kWaitMs);
    QVERIFY(panelRows(page).size() < 1000);

    QVERIFY(!m_hub->service()
                 .setState(u"hub"_s, QJsonObject { { u"lists"_s, QJsonObject { { u"friends"_s, 0 } } } })
                 .isEmpty());
    page.refresh();
    QTRY_VERIFY_WITH_TIMEOUT(labelText(page, u"socialCount"_s).startsWith(u"2 位好友"_s), kWaitMs);
    QCOMPARE(panelRows(page).size(), 2);
}

void tst_SocialPages::managerSectionsButtonsAndAccept()
{
    const QString demo = signIn(u"demo"_s);
    FriendWindow window(m_hub->base(), demo, nullptr);
    auto* list = window.findChild<QListWidget*>();
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), 6, kWaitMs);
    QCOMPARE(itemTexts(list),
        QStringList({ u"— 好友 —"_s, u"阿丽丝 · 在线 · 在对局"_s, u"小波 · 在对局"_s, u"— 想加你的 —"_s,
            u"卡萝 想加你"_s, u"— 你发出的 —"_s }));
    const auto enabled = [&window] {
        QString flags;
        for (const QString& text : { u"名片"_s, u"发消息"_s, u"同意"_s, u"拒绝"_s, u"删除好友"_s, u"加入对局"_s })
            flags += buttonOf(window, text)->isEnabled() ? u'1' : u'0';
        return flags;
    };
    QCOMPARE(enabled(), u"000000"_s);
    list->setCurrentRow(1);
    QCOMPARE(enabled(), u"110011"_s);
    list->setCurrentRow(4);
    QCOMPARE(enabled(), u"101100"_s);
    QCOMPARE(window.uidOf(list->item(4)), QString::number(userId(u"carol"_s)));
    QVERIFY(window.uidOf(list->item(3)).isEmpty());

    // Accepting reloads: Carol is a friend now.
    buttonOf(window, u"同意"_s)->click();
    QTRY_VERIFY_WITH_TIMEOUT(findItem(list, u"卡萝"_s), kWaitMs);
    QCOMPARE(list->count(), 6);
    QCOMPARE(m_hub->last(u"/api/friends/%1/accept"_s.arg(userId(u"carol"_s)), u"POST"_s).value(u"body"_s).toString(),
        u"{}"_s);

    // A refused delete reloads all the same.
    QVERIFY(answer(u"/api/friends/*"_s, u"DELETE"_s, 404, QJsonObject { { u"detail"_s, u"x"_s } }));
    list->setCurrentItem(findItem(list, u"小波 · 在对局"_s));
    buttonOf(window, u"删除好友"_s)->click();
    QTRY_COMPARE_WITH_TIMEOUT(hits(u"/api/friends"_s), 3, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), 6, kWaitMs);
    QVERIFY(findItem(list, u"小波 · 在对局"_s));

    // A request sent: every button off.
    QVERIFY(answer(u"/api/friends"_s, u"GET"_s, 200,
        QJsonObject {
            { u"pending_out"_s, QJsonArray { QJsonObject { { u"user_id"_s, 9 }, { u"name"_s, u"丁"_s } } } } }));
    window.refresh();
    QTRY_VERIFY_WITH_TIMEOUT(findItem(list, u"丁（等对方同意）"_s), kWaitMs);
    list->setCurrentItem(findItem(list, u"丁（等对方同意）"_s));
    QCOMPARE(enabled(), u"000000"_s);
}

void tst_SocialPages::managerSearchAndCard()
{
    const QString demo = signIn(u"demo"_s);
    FriendWindow window(m_hub->base(), demo, nullptr);
    auto* list = window.findChild<QListWidget*>();
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), 6, kWaitMs);
    auto* field = window.findChild<QLineEdit*>();
    QPushButton* find = buttonOf(window, u"找一找"_s);

    field->setText(u"   "_s);
    find->click();
    QTest::qWait(200);
    QCOMPARE(hits(u"/api/friends/search"_s), 0);

    field->setText(u" 卡 萝 "_s);
    QVERIFY(answer(u"/api/friends/search"_s, u"GET"_s, 200,
        QJsonObject { { u"rows"_s,
            QJsonArray { QJsonObject { { u"user_id"_s, userId(u"carol"_s) }, { u"name"_s, u"卡萝"_s } },
                QJsonObject { { u"user_id"_s, u"x"_s }, { u"name"_s, u"坏"_s } } } } }));
    find->click();
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), 8, kWaitMs);
    QCOMPARE(m_hub->last(u"/api/friends/search"_s).value(u"target"_s).toString(),
        u"/api/friends/search?q=%E5%8D%A1%20%E8%90%9D"_s);
    QCOMPARE(list->item(6)->text(), u"[找到] 卡萝"_s);
    QVERIFY(window.uidOf(list->item(7)).isEmpty());

    // A failed search keeps the hits; a good one replaces them.
    field->setText(u"小波"_s);
    QVERIFY(answer(u"/api/friends/search"_s, u"GET"_s, 500, QJsonObject()));
    find->click();
    QTRY_COMPARE_WITH_TIMEOUT(hits(u"/api/friends/search"_s), 2, kWaitMs);
    QTest::qWait(300);
    QCOMPARE(list->count(), 8);
    find->click();
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), 7, kWaitMs);
    QCOMPARE(list->item(6)->text(), u"[找到] 小波"_s);

    // A hit offers the card only.
    list->setCurrentRow(6);
    QVERIFY(buttonOf(window, u"名片"_s)->isEnabled());
    QVERIFY(!buttonOf(window, u"发消息"_s)->isEnabled());
    QVERIFY(!buttonOf(window, u"同意"_s)->isEnabled());
    const QJsonObject profile { { u"name"_s, u"<b>小波</b>"_s }, { u"matches"_s, 3 }, { u"wins"_s, 2 },
        { u"draws"_s, 1 }, { u"kills"_s, 40 }, { u"deaths"_s, 12 }, { u"win_rate"_s, 0.666 },
        { u"recent"_s,
            QJsonArray { QJsonObject { { u"status"_s, u"complete"_s }, { u"kills"_s, 9 } },
                QJsonObject { { u"status"_s, u"aborted"_s }, { u"kills"_s, 2 } } } } };
    QVERIFY(answer(u"/api/stats/profile/*"_s, u"GET"_s, 200, profile));
    buttonOf(window, u"名片"_s)->click();
    QLabel* card = nullptr;
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (label->wordWrap())
            card = label;
    }
    QVERIFY(card);
    QTRY_VERIFY_WITH_TIMEOUT(card->isVisibleTo(&window), kWaitMs);
    QCOMPARE(card->text(), u"<b>小波</b> ·  · 3场2胜1平\n杀敌 40 · 阵亡 12 · 胜率 66%\n· 打完场9杀\n· 没打完场2杀"_s);
    QCOMPARE(card->textFormat(), Qt::PlainText);
    QCOMPARE(m_hub->last(u"/api/stats/profile/%1"_s.arg(userId(u"bob"_s))).value(u"method"_s).toString(), u"GET"_s);

    // A reload hides the card and drops the hits.
    window.refresh();
    QVERIFY(!card->isVisibleTo(&window));
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), 6, kWaitMs);
}

void tst_SocialPages::managerOverlappingReloadsListOnce()
{
    const QString demo = signIn(u"demo"_s);
    FriendWindow window(m_hub->base(), demo, nullptr);
    auto* list = window.findChild<QListWidget*>();
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), 6, kWaitMs);
    window.refresh();
    window.refresh();
    QTRY_COMPARE_WITH_TIMEOUT(hits(u"/api/friends"_s), 3, kWaitMs);
    QTest::qWait(500);
    QCOMPARE(list->count(), 6);
}

void tst_SocialPages::managerJoinAndMessage()
{
    const QJsonArray friends { friendEntry(21, u"甲"_s, true, 12), friendEntry(22, u"乙"_s, true, 0) };
    QVERIFY(answer(u"/api/friends"_s, u"GET"_s, 200, QJsonObject { { u"friends"_s, friends } }));
    FriendWindow window(m_hub->base(), u"t"_s, nullptr);
    QSignalSpy join(&window, &FriendWindow::joinRequested);
    QSignalSpy dm(&window, &FriendWindow::dmRequested);
    auto* list = window.findChild<QListWidget*>();
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), 5, kWaitMs);
    QCOMPARE(list->item(1)->text(), u"甲 · 在线 · 在对局"_s);
    list->setCurrentRow(2);
    QVERIFY(!buttonOf(window, u"加入对局"_s)->isEnabled());
    list->setCurrentRow(1);
    buttonOf(window, u"加入对局"_s)->click();
    QCOMPARE(join.size(), 1);
    QCOMPARE(join.at(0).at(0).toInt(), 12);
    buttonOf(window, u"发消息"_s)->click();
    QCOMPARE(dm.size(), 1);
    QCOMPARE(dm.at(0), QVariantList({ u"21"_s, u"甲"_s }));

    emit list->itemDoubleClicked(list->item(0));
    QCOMPARE(dm.size(), 1);
    emit list->itemDoubleClicked(list->item(2));
    QCOMPARE(dm.size(), 2);
    QCOMPARE(dm.at(1), QVariantList({ u"22"_s, u"乙"_s }));
}

void tst_SocialPages::cardFriendRequest_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QString>("buttonText");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("sent") << 201 << u"申请已发出，等对方同意"_s << u"已申请"_s << false;
    QTest::newRow("sent again") << 200 << u"申请已发出，等对方同意"_s << u"已申请"_s << false;
    QTest::newRow("friends") << 409 << u"你们已经是好友了"_s << u"已是好友"_s << false;
    QTest::newRow("oneself") << 422 << u"不能加自己为好友"_s << u"加好友"_s << false;
    QTest::newRow("too often") << 429 << u"操作太频繁，过一分钟再试"_s << u"加好友"_s << true;
    QTest::newRow("server error") << 500 << u"没加上（500）"_s << u"加好友"_s << true;
    QTest::newRow("no answer") << 0 << u"网络不稳，稍后再试"_s << u"加好友"_s << true;
}

void tst_SocialPages::cardFriendRequest()
{
    QFETCH(int, status);
    QFETCH(QString, hint);
    QFETCH(QString, buttonText);
    QFETCH(bool, enabled);
    const QString path = u"/api/friends/31"_s;
    if (status != 0)
        QVERIFY(answer(path, u"POST"_s, status, QJsonObject { { u"detail"_s, u"x"_s } }));
    MemberCardDialog card(
        status == 0 ? HubWorld::deadBase() : m_hub->base(), u"t"_s, 31, u"<i>房主</i>"_s, 4, true, nullptr);
    QCOMPARE(labelText(card, u"memberCardName"_s), u"<i>房主</i>（房主）"_s);
    QCOMPARE(card.findChild<QLabel*>(u"memberCardName"_s)->textFormat(), Qt::PlainText);
    QPushButton* add = buttonOf(card, u"加好友"_s);
    add->click();
    QVERIFY(!add->isEnabled());
    QCOMPARE(labelText(card, u"giftHint"_s), u"申请中…"_s);
    add->click();
    QTRY_COMPARE_WITH_TIMEOUT(labelText(card, u"giftHint"_s), hint, kWaitMs);
    QCOMPARE(add->text(), buttonText);
    QCOMPARE(add->isEnabled(), enabled);
    if (status != 0) {
        QCOMPARE(hits(path, u"POST"_s), 1);
        QCOMPARE(m_hub->last(path, u"POST"_s).value(u"body"_s).toString(), u"{}"_s);
    }
}

// The card does not offer a friend request to a friend, nor again to one
// already asked; anyone else is offered it, also where the list fails.
void tst_SocialPages::cardKnowsFriends_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("buttonText");
    QTest::newRow("a friend") << u"friends"_s << 200 << u"已是好友"_s;
    QTest::newRow("asked before") << u"pending_out"_s << 200 << u"已申请"_s;
    QTest::newRow("asking us") << u"pending_in"_s << 200 << u"加好友"_s;
    QTest::newRow("list failed") << u"friends"_s << 500 << u"加好友"_s;
}

void tst_SocialPages::cardKnowsFriends()
{
    QFETCH(QString, list);
    QFETCH(int, status);
    QFETCH(QString, buttonText);
    QJsonObject body { { u"friends"_s, QJsonArray { QJsonObject { { u"user_id"_s, 12 }, { u"name"_s, u"乙"_s } } } } };
    QJsonArray entries = body.value(list).toArray();
    entries.append(QJsonObject { { u"user_id"_s, 31 }, { u"name"_s, u"甲"_s } });
    body.insert(list, entries);
    QVERIFY(answer(u"/api/friends"_s, u"GET"_s, status, body));
    MemberCardDialog card(m_hub->base(), u"t"_s, 31, u"甲"_s, 4, false, nullptr);
    QPushButton* add = buttonOf(card, u"加好友"_s);
    QTRY_COMPARE_WITH_TIMEOUT(hits(u"/api/friends"_s), 1, kWaitMs);
    if (buttonText == u"加好友"_s) {
        QTest::qWait(300);
        QVERIFY(add->isEnabled());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!add->isEnabled(), kWaitMs);
    }
    QCOMPARE(add->text(), buttonText);
    QCOMPARE(hits(u"/api/friends/31"_s, u"POST"_s), 0);
    if (const QString dir = qEnvironmentVariable("KESTAL_SHOT_DIR");
        !dir.isEmpty() && list == u"friends"_s && status == 200) {
        QDir().mkpath(dir);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        QVERIFY(card.grab().save(dir + u"/member-card-friend.png"_s));
    }
}

void tst_SocialPages::cardForAMemberWithoutHub()
{
    {
        MemberCardDialog card(m_hub->base(), u"t"_s, 0, u"路人"_s, 6, false, nullptr);
        QCOMPARE(labelText(card, u"giftHint"_s), u"对方未登录，收不了礼物"_s);
        QVERIFY(!buttonOf(card, u"加好友"_s)->isEnabled());
        QVERIFY(!buttonOf(card, u"礼物"_s)->isEnabled());
        QCOMPARE(card.findChild<AvatarLabel*>()->avatarId(), 6);
        QCOMPARE(labelText(card, u"memberCardName"_s), u"路人"_s);
    }
    // The gift goes through the owner: one signal, the card closes, no request.
    MemberCardDialog card(m_hub->base(), u"t"_s, 41, u"甲"_s, 1, false, nullptr);
    QSignalSpy gift(&card, &MemberCardDialog::giftRequested);
    card.show();
    buttonOf(card, u"礼物"_s)->click();
    QCOMPARE(gift.size(), 1);
    QVERIFY(!card.isVisible());
    QCOMPARE(card.result(), int(QDialog::Accepted));
    QTRY_COMPARE_WITH_TIMEOUT(hits(u"/api/users/41/avatar"_s), 1, kWaitMs);
    QTest::qWait(200);
    // Nothing but the picture and whether the member is a friend.
    const QJsonArray received = m_hub->service().received(u"hub"_s);
    QCOMPARE(received.size(), 2);
    for (const QJsonValue& request : received) {
        const QString path = request.toObject().value(u"path"_s).toString();
        QVERIFY2(path == u"/api/users/41/avatar"_s || path == u"/api/friends"_s, qPrintable(path));
    }
    QCOMPARE(hits(u"/api/users/0/avatar"_s), 0);
    QVERIFY(card.findChild<AvatarLabel*>()->customPixmap().isNull());
}

void tst_SocialPages::friendRequestEndToEnd()
{
    const QString bob = signIn(u"bob"_s);
    const QString carol = signIn(u"carol"_s);
    QVERIFY(!bob.isEmpty() && !carol.isEmpty());
    // Carol stays offline until she says otherwise.
    QVERIFY(m_hub->service()
                .setState(u"hub"_s,
                    { { u"friends"_s, QJsonObject { { u"presence"_s, QJsonObject { { u"carol"_s, false } } } } } })
                .value(u"ok"_s)
                .toBool(true));

    // Bob asks from Carol's card.
    MemberCardDialog card(m_hub->base(), bob, userId(u"carol"_s), u"卡萝"_s, 11, false, nullptr);
    // The card asks whether she is a friend already.
    QTRY_COMPARE_WITH_TIMEOUT(hits(u"/api/friends"_s), 1, kWaitMs);
    buttonOf(card, u"加好友"_s)->click();
    QTRY_COMPARE_WITH_TIMEOUT(labelText(card, u"giftHint"_s), u"申请已发出，等对方同意"_s, kWaitMs);

    // Bob's poller knows his friends from before.
    FriendPresenceWatcher watcher(m_hub->base());
    QSignalSpy online(&watcher, &FriendPresenceWatcher::friendOnline);
    watcher.start(bob);
    QTRY_VERIFY_WITH_TIMEOUT(hits(u"/api/friends"_s) >= 2, kWaitMs);

    // Carol sees the request and accepts it.
    FriendWindow carolsWindow(m_hub->base(), carol, nullptr);
    auto* list = carolsWindow.findChild<QListWidget*>();
    QTRY_VERIFY_WITH_TIMEOUT(findItem(list, u"小波 想加你"_s), kWaitMs);
    list->setCurrentItem(findItem(list, u"小波 想加你"_s));
    buttonOf(carolsWindow, u"同意"_s)->click();
    QTRY_VERIFY_WITH_TIMEOUT(findItem(list, u"小波 · 在线 · 在对局"_s), kWaitMs);

    // Carol comes online: Bob's poller says so once, and his panel shows her.
    QVERIFY(m_hub->service()
                .setState(u"hub"_s,
                    { { u"friends"_s, QJsonObject { { u"presence"_s, QJsonObject { { u"carol"_s, true } } } } } })
                .value(u"ok"_s)
                .toBool(true));
    QTRY_COMPARE_WITH_TIMEOUT(online.size(), 1, kWaitMs);
    QCOMPARE(online.at(0).at(0).toString(), u"卡萝"_s);
    QTest::qWait(1500);
    QCOMPARE(online.size(), 1);

    SocialPage panel(m_hub->base(), nullptr);
    panel.setBearerToken(bob);
    QTRY_COMPARE_WITH_TIMEOUT(panelRows(panel).size(), 2, kWaitMs);
    QFrame* carolsRow = nullptr;
    for (QFrame* row : panelRows(panel)) {
        if (rowName(row) == u"卡萝"_s)
            carolsRow = row;
    }
    QVERIFY(carolsRow);
    QCOMPARE(labelText(*carolsRow, u"friendOnline"_s), u"● 在线"_s);
}

void tst_SocialPages::inviteListsOnlineFriends()
{
    const QJsonArray friends { friendEntry(51, u"甲"_s, true, 0), friendEntry(52, u"乙"_s, false, 0),
        friendEntry(53, u"丙"_s, true, 8), friendEntry(54, u"丁"_s, true, 77) };
    QVERIFY(answer(u"/api/friends"_s, u"GET"_s, 200, QJsonObject { { u"friends"_s, friends } }));
    InviteDialog dialog(m_hub->base(), u"t"_s, 77, u"反恐精英"_s, nullptr);
    auto* list = dialog.findChild<QListWidget*>();
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), 3, kWaitMs);
    QCOMPARE(itemTexts(list), QStringList({ u"甲"_s, u"丙（已在别的对局）"_s, u"丁（已在本局）"_s }));
    // A friend already in this session is not invited to it, and the row
    // is not drawn like one who can be.
    QVERIFY(!(list->item(2)->flags() & Qt::ItemIsEnabled));
    emit list->itemClicked(list->item(2));
    QTest::qWait(300);
    QCOMPARE(m_hub->requests(u"/api/friends/54/dm"_s, u"POST"_s).size(), 0);
    {
        QVERIFY(testui::applyLook());
        const auto plain = qScopeGuard([] { qApp->setStyleSheet(QString()); });
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QColor invitable = testui::textColour(list, u"甲"_s);
        const QColor here = testui::textColour(list, u"丁"_s);
        QVERIFY(invitable.isValid());
        QVERIFY2(here.isValid() && here != invitable, qPrintable(here.name()));
        QCOMPARE(testui::textColour(list, u"丙"_s), invitable);
        dialog.hide();
    }

    // Nobody online: one row that invites nobody.
    QVERIFY(answer(u"/api/friends"_s, u"GET"_s, 200,
        QJsonObject { { u"friends"_s, QJsonArray { friendEntry(52, u"乙"_s, false) } } }));
    dialog.refresh();
    QTRY_COMPARE_WITH_TIMEOUT(itemTexts(list), QStringList({ u"现在没有在线的好友"_s }), kWaitMs);
    emit list->itemClicked(list->item(0));
    QTest::qWait(300);
    QCOMPARE(m_hub->requests(u"/api/friends/0/dm"_s, u"POST"_s).size(), 0);
}

void tst_SocialPages::inviteResult()
{
    const QString demo = signIn(u"demo"_s);
    const int alice = userId(u"alice"_s);
    QPointer<InviteDialog> dialog = new InviteDialog(m_hub->base(), demo, 77, u"反恐精英"_s, nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    auto* list = dialog->findChild<QListWidget*>();
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), 1, kWaitMs);
    // Alice hosts a session: invited all the same.
    QCOMPARE(list->item(0)->text(), u"阿丽丝（已在别的对局）"_s);

    const QString path = u"/api/friends/%1/dm"_s.arg(alice);
    QVERIFY(answer(path, u"POST"_s, 409, QJsonObject { { u"detail"_s, u"x"_s } }));
    emit list->itemClicked(list->item(0));
    QTRY_COMPARE_WITH_TIMEOUT(labelText(*dialog, u"logoSub"_s), u"没发出去，过一会儿再点一次"_s, kWaitMs);
    QVERIFY(dialog->isVisible());

    emit list->itemClicked(list->item(0));
    QTRY_VERIFY_WITH_TIMEOUT(!dialog, kWaitMs);
    QCOMPARE(QJsonDocument::fromJson(m_hub->last(path, u"POST"_s).value(u"body"_s).toString().toUtf8()).object(),
        QJsonObject({ { u"kind"_s, u"invite"_s }, { u"extra_id"_s, 77 }, { u"text"_s, u"反恐精英"_s } }));

    // Alice's conversation holds the invitation once.
    const QJsonArray messages
        = m_hub->service().state(u"hub"_s).value(u"friends"_s).toObject().value(u"messages"_s).toArray();
    int invites = 0;
    for (const QJsonValue& v : messages)
        invites += v.toObject().value(u"kind"_s).toString() == u"invite"_s ? 1 : 0;
    QCOMPARE(invites, 1);
}

void tst_SocialPages::clubCreatedJoinedListedLeft()
{
    const QString demo = signIn(u"demo"_s);
    const QString carol = signIn(u"carol"_s);
    ClubPage mine(m_hub->base(), nullptr);
    ClubPage theirs(m_hub->base(), nullptr);
    mine.setBearerToken(demo);
    theirs.setBearerToken(carol);
    auto* emptyCard = mine.findChild<QWidget*>(u"clubEmptyCard"_s);
    QTRY_VERIFY_WITH_TIMEOUT(hits(u"/api/clubs"_s) >= 2, kWaitMs);
    QVERIFY(emptyCard->isVisibleTo(&mine));
    QVERIFY(!mine.findChild<QTabWidget*>()->isVisibleTo(&mine));

    // Create: an empty name asks for one, a name makes the club.
    QPushButton* create = buttonOf(mine, u"创建战队"_s);
    create->click();
    QCOMPARE(mine.findChildren<QLabel*>().last()->text(), u"先给战队起个名字"_s);
    auto* nameField = emptyCard->findChild<QLineEdit*>();
    QCOMPARE(nameField->maxLength(), 16);
    nameField->setText(u"  <b>夜</b>行者  "_s);
    create->click();
    auto* card = mine.findChild<QWidget*>(u"clubMyCard"_s);
    QTRY_VERIFY_WITH_TIMEOUT(card->isVisibleTo(&mine), kWaitMs);
    QCOMPARE(mine.findChildren<QLabel*>().last()->text(), u"战队创建成功，房号已分配"_s);
    QVERIFY(nameField->text().isEmpty());
    auto* title = card->findChild<QLabel*>(u"clubCardTitle"_s);
    QCOMPARE(title->text(), u"<b>夜</b>行者"_s);
    QCOMPARE(title->textFormat(), Qt::PlainText);
    auto* members = mine.findChild<QTabWidget*>()->widget(0)->findChild<QListWidget*>();
    if (!members)
        members = qobject_cast<QListWidget*>(mine.findChild<QTabWidget*>()->widget(0));
    QTRY_COMPARE_WITH_TIMEOUT(itemTexts(members), QStringList({ u"演示玩家 【队长】"_s }), kWaitMs);

    // Carol finds it on the plaza and asks to join; the owner lets her in.
    theirs.refresh();
    auto* plaza = qobject_cast<QListWidget*>(theirs.findChild<QTabWidget*>()->widget(2)->findChild<QListWidget*>());
    QListWidgetItem* row = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((row =
                                     [&] {
                                         for (int i = 0; i < plaza->count(); ++i) {
                                             if (plaza->item(i)->text().startsWith(u"<b>夜</b>行者 · 房号 "_s))
                                                 return plaza->item(i);
                                         }
                                         return static_cast<QListWidgetItem*>(nullptr);
                                     }()),
        kWaitMs);
    QVERIFY(row->text().endsWith(u" · 成员 1 人"_s));
    buttonOf(theirs, u"申请加入"_s)->click();
    QCOMPARE(theirs.findChildren<QLabel*>().last()->text(), u"先在广场里选中一间战队"_s);
    plaza->setCurrentItem(row);
    QCOMPARE(theirs.selectedPlazaId(), row->data(ClubPage::IdRole).toInt());
    buttonOf(theirs, u"申请加入"_s)->click();
    QLabel* theirStatus = theirs.findChildren<QLabel*>().last();
    QTRY_VERIFY_WITH_TIMEOUT(
        theirStatus->text() == u"申请已发出，等队长批准"_s || theirStatus->text() == u"已加入战队"_s, kWaitMs);
    if (theirStatus->text() == u"申请已发出，等队长批准"_s) {
        mine.refresh();
        auto* applications = mine.findChild<QTabWidget*>()->widget(1)->findChild<QListWidget*>();
        QTRY_COMPARE_WITH_TIMEOUT(itemTexts(applications), QStringList({ u"卡萝 想加入战队"_s }), kWaitMs);
        applications->setCurrentRow(0);
        buttonOf(mine, u"同意加入"_s)->click();
        QTRY_COMPARE_WITH_TIMEOUT(mine.findChildren<QLabel*>().last()->text(), u"已同意加入"_s, kWaitMs);
    }
    QTRY_COMPARE_WITH_TIMEOUT(members->count(), 2, kWaitMs);
    QCOMPARE(members->item(1)->text(), u"卡萝"_s);

    // A double click asks for a conversation, even with oneself.
    QSignalSpy chat(&mine, &ClubPage::privateChatRequested);
    emit members->itemDoubleClicked(members->item(1));
    QCOMPARE(chat.size(), 1);
    QCOMPARE(chat.at(0), QVariantList({ QString::number(userId(u"carol"_s)), u"卡萝"_s }));

    // Carol leaves: "No" keeps her, "Yes" lets her go.
    theirs.refresh();
    auto* theirCard = theirs.findChild<QWidget*>(u"clubMyCard"_s);
    QTRY_VERIFY_WITH_TIMEOUT(theirCard->isVisibleTo(&theirs), kWaitMs);
    answerBox(QMessageBox::No);
    buttonOf(theirs, u"退出战队"_s)->click();
    QTest::qWait(200);
    QCOMPARE(sent(u"POST"_s, u"/leave"_s).size(), 0);
    answerBox(QMessageBox::Yes);
    buttonOf(theirs, u"退出战队"_s)->click();
    QTRY_COMPARE_WITH_TIMEOUT(theirStatus->text(), u"已退出战队"_s, kWaitMs);
    QCOMPARE(sent(u"POST"_s, u"/leave"_s).size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(theirs.findChild<QWidget*>(u"clubEmptyCard"_s)->isVisibleTo(&theirs), kWaitMs);
    mine.refresh();
    QTRY_COMPARE_WITH_TIMEOUT(members->count(), 1, kWaitMs);
}

void tst_SocialPages::clubNoticeIsCutTo100()
{
    const QString alice = signIn(u"alice"_s);
    ClubPage page(m_hub->base(), nullptr);
    page.setBearerToken(alice);
    QTRY_VERIFY_WITH_TIMEOUT(page.findChild<QWidget*>(u"clubMyCard"_s)->isVisibleTo(&page), kWaitMs);
    const QString text = QString(u'公').repeated(101);
    whenModal([text](QWidget* w) {
        auto* input = qobject_cast<QInputDialog*>(w);
        QVERIFY(input);
        QCOMPARE(input->windowTitle(), u"发公告"_s);
        QCOMPARE(input->labelText(), u"写给队员的话（100 字内，清空就是删除公告）"_s);
        input->findChild<QPlainTextEdit*>()->setPlainText(u"  "_s + text + u"\n"_s);
        whenModal([](QWidget* next) {
            auto* box = qobject_cast<QMessageBox*>(next);
            QVERIFY(box);
            QCOMPARE(box->text(), u"公告超过 100 字，已截断为前 100 字"_s);
            box->button(QMessageBox::Ok)->click();
        });
        input->accept();
    });
    buttonOf(page, u"发公告"_s)->click();
    QTRY_COMPARE_WITH_TIMEOUT(page.findChildren<QLabel*>().last()->text(), u"公告已发出"_s, kWaitMs);
    const QJsonArray notices = sent(u"PATCH"_s, u"/notice"_s);
    QCOMPARE(notices.size(), 1);
    QCOMPARE(QJsonDocument::fromJson(notices.last().toObject().value(u"body"_s).toString().toUtf8())
                 .object()
                 .value(u"notice"_s)
                 .toString(),
        text.left(100));

    // An empty notice goes too: it removes the notice.
    whenModal([](QWidget* w) {
        auto* input = qobject_cast<QInputDialog*>(w);
        input->findChild<QPlainTextEdit*>()->setPlainText(u"   "_s);
        input->accept();
    });
    buttonOf(page, u"发公告"_s)->click();
    QTRY_COMPARE_WITH_TIMEOUT(sent(u"PATCH"_s, u"/notice"_s).size(), 2, kWaitMs);
    QCOMPARE(sent(u"PATCH"_s, u"/notice"_s).last().toObject().value(u"body"_s).toString(), u"{\"notice\":\"\"}"_s);
    const auto noticeShown = [&page](const QString& text) {
        const auto labels = page.findChildren<QLabel*>();
        return std::any_of(labels.begin(), labels.end(), [&text](QLabel* l) { return l->text() == text; });
    };
    QTRY_VERIFY_WITH_TIMEOUT(noticeShown(u"队长还没写公告"_s), kWaitMs);
}

void tst_SocialPages::clubWritesAreOneAtATime()
{
    const QString demo = signIn(u"demo"_s);
    ClubPage page(m_hub->base(), nullptr);
    page.setBearerToken(demo);
    QTRY_VERIFY_WITH_TIMEOUT(hits(u"/api/clubs"_s) >= 1, kWaitMs);
    QVERIFY(delay(u"/api/clubs"_s, u"POST"_s, 1500));
    QVERIFY(answer(u"/api/clubs"_s, u"POST"_s, 400, QJsonObject { { u"detail"_s, u"战队名已被占用"_s } }));
    page.findChild<QWidget*>(u"clubEmptyCard"_s)->findChild<QLineEdit*>()->setText(u"甲"_s);
    buttonOf(page, u"创建战队"_s)->click();
    buttonOf(page, u"创建战队"_s)->click();
    QLabel* status = page.findChildren<QLabel*>().last();
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), u"战队名已被占用"_s, kWaitMs);
    QCOMPARE(m_hub->requests(u"/api/clubs"_s, u"POST"_s).size(), 1);
    // A failed create keeps the name.
    QCOMPARE(page.findChild<QWidget*>(u"clubEmptyCard"_s)->findChild<QLineEdit*>()->text(), u"甲"_s);
}

void tst_SocialPages::clubSignOutDropsALateReply()
{
    const QString alice = signIn(u"alice"_s);
    ClubPage page(m_hub->base(), nullptr);
    QVERIFY(delay(u"/api/clubs/my"_s, u"GET"_s, 1000));
    page.setBearerToken(alice);
    page.setBearerToken(QString());
    QTRY_COMPARE_WITH_TIMEOUT(hits(u"/api/clubs/my"_s), 1, kWaitMs);
    QTest::qWait(1500);
    QVERIFY(page.findChild<QWidget*>(u"clubEmptyCard"_s)->isVisibleTo(&page));
    QVERIFY(!page.findChild<QWidget*>(u"clubMyCard"_s)->isVisibleTo(&page));
    QCOMPARE(hits(u"/api/clubs/1/members"_s) + hits(u"/api/clubs/2/members"_s), 0);

    // Shown club: a token sends nothing; an empty one clears the lists.
    page.setBearerToken(alice);
    auto* members = qobject_cast<QListWidget*>(page.findChild<QTabWidget*>()->widget(0));
    QTRY_COMPARE_WITH_TIMEOUT(members->count(), 1, kWaitMs);
    const int before = hits(u"/api/clubs/my"_s);
    page.setBearerToken(alice);
    QTest::qWait(300);
    QCOMPARE(hits(u"/api/clubs/my"_s), before);
    page.setBearerToken(QString());
    QCOMPARE(members->count(), 0);
    QVERIFY(page.findChild<QWidget*>(u"clubEmptyCard"_s)->isVisibleTo(&page));
}

void tst_SocialPages::clubOwnerOnlyControls()
{
    const QString bob = signIn(u"bob"_s);
    ClubPage page(m_hub->base(), nullptr);
    page.setBearerToken(bob);
    auto* card = page.findChild<QWidget*>(u"clubMyCard"_s);
    QTRY_VERIFY_WITH_TIMEOUT(card->isVisibleTo(&page), kWaitMs);
    for (const QString& text : { u"发公告"_s, u"转让战队"_s, u"解散战队"_s })
        QVERIFY2(!buttonOf(page, text)->isVisibleTo(&page), qPrintable(text));
    QVERIFY(buttonOf(page, u"退出战队"_s)->isVisibleTo(&page));
    QVERIFY(!page.findChild<QTabWidget*>()->isTabVisible(1));
    for (QLabel* label : card->findChildren<QLabel*>())
        QVERIFY(!label->text().contains(u"你是队长"_s));

    // The owner's own row cannot take the club.
    const QString dave = signIn(u"dave"_s);
    ClubPage owner(m_hub->base(), nullptr);
    owner.setBearerToken(dave);
    auto* members = qobject_cast<QListWidget*>(owner.findChild<QTabWidget*>()->widget(0));
    QTRY_COMPARE_WITH_TIMEOUT(members->count(), 2, kWaitMs);
    QVERIFY(owner.findChild<QTabWidget*>()->isTabVisible(1));
    members->setCurrentRow(0);
    QVERIFY(members->item(0)->data(ClubPage::OwnerRole).toBool());
    buttonOf(owner, u"转让战队"_s)->click();
    QCOMPARE(owner.findChildren<QLabel*>().last()->text(), u"先选中一名非队长成员"_s);
    QVERIFY(!QApplication::activeModalWidget());
}

// A member's name in the transfer question and the hub's refusal in the
// status line are shown as written, never drawn as markup.
void tst_SocialPages::clubNamesAndRefusalsShownAsWritten()
{
    const QString name = u"<b>x</b><img src=\"\\\\host\\share\\x\">"_s;
    const QString dave = signIn(u"dave"_s);
    ClubPage owner(m_hub->base(), nullptr);
    owner.setBearerToken(dave);
    auto* members = qobject_cast<QListWidget*>(owner.findChild<QTabWidget*>()->widget(0));
    QTRY_COMPARE_WITH_TIMEOUT(members->count(), 2, kWaitMs);
    members->item(1)->setData(ClubPage::NameRole, name);
    members->setCurrentRow(1);
    QString question;
    Qt::TextFormat format = Qt::AutoText;
    whenModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        QVERIFY(box);
        question = box->text();
        format = box->textFormat();
        box->button(QMessageBox::Yes)->click();
    });
    QVERIFY(answer(u"/api/clubs/*"_s, u"POST"_s, 400, QJsonObject { { u"detail"_s, name } }));
    buttonOf(owner, u"转让战队"_s)->click();
    QCOMPARE(question, u"把战队转让给「"_s + name + u"」？转让后你变成普通成员。"_s);
    QCOMPARE(format, Qt::PlainText);
    QLabel* status = owner.findChildren<QLabel*>().last();
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), name, kWaitMs);
    QCOMPARE(status->textFormat(), Qt::PlainText);
}

void tst_SocialPages::mainWindowOpeners()
{
    testenv::TempFolder app;
    QVERIFY(AppConfig::setAppDirForTest(app.path()));
    {
        MainWindow window(AppConfig::load());
        auto* panel = window.findChild<SocialPage*>();
        QVERIFY(panel);
        QVERIFY(!panel->isVisibleTo(&window));
        window.broadcastShopTokens(QString());
        QCOMPARE(panel->findChildren<QLabel*>(u"socialCount"_s).last()->text(), u"先登录，看好友在不在"_s);

        // No card for oneself; another member's shows modally and goes.
        window.openMemberCard(5, u"甲"_s, 1, false, true);
        QVERIFY(!window.findChild<MemberCardDialog*>());
        bool shown = false;
        whenModal([&shown](QWidget* w) {
            shown = qobject_cast<MemberCardDialog*>(w) != nullptr;
            w->close();
        });
        window.openMemberCard(0, u"乙"_s, 1, false, false);
        QTRY_VERIFY(shown);
        QTRY_VERIFY(!window.findChild<MemberCardDialog*>());

        // Invitations only for a session id of 1 to 2^31-1.
        for (const QString& id : { QString(), u"0"_s, u"-3"_s, u"2147483648"_s, u"abc"_s }) {
            window.gameSessionForTest()->creds.sessionId = id;
            window.showInviteDialog();
            QVERIFY2(!window.findChild<InviteDialog*>(), qPrintable(id));
        }
        window.gameSessionForTest()->creds.sessionId = u"12"_s;
        window.showInviteDialog();
        window.showInviteDialog();
        const auto invites = window.findChildren<InviteDialog*>();
        QCOMPARE(invites.size(), 2);
        QVERIFY(invites.first()->isVisible());
        invites.first()->close();
        QTRY_COMPARE(window.findChildren<InviteDialog*>().size(), 1);
        window.gameSessionForTest()->creds.sessionId.clear();
    }
    AppConfig::setAppDirForTest(QString());
}

void tst_SocialPages::screenshots()
{
    QVERIFY(testui::applyLook());
    const QDir dir(qEnvironmentVariable("KESTAL_SHOT_DIR", QDir::tempPath()));
    const auto shoot = [&dir](QWidget& w, const QString& name) {
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTest::qWait(300);
        QVERIFY(w.grab().save(dir.filePath(name)));
    };
    // The panel and the clubs page live on the main window's dark background.
    const auto onBackdrop = [](QWidget* page, const QSize& size) {
        auto* backdrop = new QWidget;
        backdrop->setObjectName(u"shotBackdrop"_s);
        backdrop->setAttribute(Qt::WA_StyledBackground);
        backdrop->setStyleSheet(u"QWidget#shotBackdrop{background:#171a21;}"_s);
        auto* layout = new QVBoxLayout(backdrop);
        layout->addWidget(page);
        backdrop->resize(size);
        return std::unique_ptr<QWidget>(backdrop);
    };

    const QJsonArray friends { friendEntry(61, u"阿丽丝"_s, true, 7),
        friendEntry(62, u"一个名字相当长的玩家：周末通宵开黑不睡觉"_s, true), friendEntry(63, u"小波"_s, false),
        friendEntry(64, u"<b>卡萝</b>"_s, false) };
    QVERIFY(answer(u"/api/friends"_s, u"GET"_s, 200, QJsonObject { { u"friends"_s, friends } }));
    auto* panel = new SocialPage(m_hub->base(), nullptr);
    const auto panelShot = onBackdrop(panel, QSize(460, 460));
    panel->setBearerToken(u"t"_s);
    QTRY_COMPARE_WITH_TIMEOUT(panelRows(*panel).size(), 4, kWaitMs);
    shoot(*panelShot, u"social-panel.png"_s);

    MemberCardDialog card(m_hub->base(), u"t"_s, 62, u"一个名字相当长的玩家：周末通宵开黑不睡觉"_s, 5, true, nullptr);
    QVERIFY(answer(u"/api/friends/62"_s, u"POST"_s, 429, QJsonObject()));
    buttonOf(card, u"加好友"_s)->click();
    QTRY_COMPARE_WITH_TIMEOUT(labelText(card, u"giftHint"_s), u"操作太频繁，过一分钟再试"_s, kWaitMs);
    shoot(card, u"social-card.png"_s);

    const QString alice = signIn(u"alice"_s);
    auto* clubPage = new ClubPage(m_hub->base(), nullptr);
    const auto clubShot = onBackdrop(clubPage, QSize(720, 560));
    ClubPage& clubs = *clubPage;
    clubs.setBearerToken(alice);
    auto* members = qobject_cast<QListWidget*>(clubs.findChild<QTabWidget*>()->widget(0));
    QTRY_COMPARE_WITH_TIMEOUT(members->count(), 1, kWaitMs);
    clubs.hint(u"公告已发出"_s);
    shoot(*clubShot, u"social-clubs.png"_s);
    clubs.findChild<QTabWidget*>()->setCurrentIndex(2);
    QTRY_VERIFY_WITH_TIMEOUT(
        qobject_cast<QListWidget*>(clubs.findChild<QTabWidget*>()->widget(2)->findChild<QListWidget*>())->count() >= 2,
        kWaitMs);
    shoot(*clubShot, u"social-clubs-plaza.png"_s);

    const QString demo = signIn(u"demo"_s);
    FriendWindow manager(m_hub->base(), demo, nullptr);
    auto* list = manager.findChild<QListWidget*>();
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), 6, kWaitMs);
    QVERIFY(answer(u"/api/stats/profile/*"_s, u"GET"_s, 200,
        QJsonObject { { u"name"_s, u"阿丽丝"_s }, { u"rank"_s, QJsonObject { { u"name"_s, u"黄金"_s } } },
            { u"matches"_s, 12 }, { u"wins"_s, 7 }, { u"draws"_s, 1 }, { u"kills"_s, 160 }, { u"deaths"_s, 88 },
            { u"win_rate"_s, 0.583 },
            { u"recent"_s, QJsonArray { QJsonObject { { u"status"_s, u"complete"_s }, { u"kills"_s, 21 } } } } }));
    list->setCurrentRow(1);
    buttonOf(manager, u"名片"_s)->click();
    QTRY_VERIFY_WITH_TIMEOUT(hits(u"/api/stats/profile/%1"_s.arg(userId(u"alice"_s))) == 1, kWaitMs);
    QTest::qWait(300);
    shoot(manager, u"social-friends.png"_s);
}

QTEST_MAIN(tst_SocialPages)
#include "tst_SocialPages.moc"
