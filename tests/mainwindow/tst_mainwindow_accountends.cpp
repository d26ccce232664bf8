// The sign-in a dialog acts for ends while the dialog is open: the hub
// refuses the token, or the window signs out. The account dialog's logout
// question, the rename card's question, the new name's input, the profile
// editor, the club's and the mall's questions each go with it, nothing
// returns into a dialog that went, and nothing acts with the token that
// ended.
#include "../hub/HubWorld.h"
#include "base/AppConfig.h"
#include "economy/MallPage.h"
#include "economy/ProfileEditDialog.h"
#include "gameaccess/AccountDialog.h"
#include "hub/AuthClient.h"
#include "mainwindow/MainWindow.h"
#include "social/ClubPage.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QComboBox>
#include <QInputDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWait = 60000;

enum Opened { LogoutQuestion, RenameCardQuestion, RenameInput, ProfileEditor, ClubQuestion, MallQuestion };
enum Ending { Expiry, SignOut };

// What each opening shows, as the player sees it: the modal window on top.
bool isOpened(int opened, QWidget* modal)
{
    switch (opened) {
    case LogoutQuestion:
    case RenameCardQuestion:
    case ClubQuestion:
    case MallQuestion:
        return qobject_cast<QMessageBox*>(modal);
    case RenameInput:
        return qobject_cast<QInputDialog*>(modal);
    case ProfileEditor:
        return qobject_cast<ProfileEditDialog*>(modal);
    }
    return false;
}

// The player's yes to whatever is still open.
void answerYes(QWidget* shown)
{
    if (auto* box = qobject_cast<QMessageBox*>(shown)) {
        box->button(QMessageBox::Yes)->click();
    } else if (auto* input = qobject_cast<QInputDialog*>(shown)) {
        input->setTextValue(u"新名字"_s);
        input->accept();
    } else if (auto* editor = qobject_cast<ProfileEditDialog*>(shown)) {
        editor->submit();
    }
}

} // namespace

class TestMainWindowAccountEnds : public QObject {
    Q_OBJECT

    std::unique_ptr<testenv::TempFolder> app;
    std::unique_ptr<HubWorld> hub;

    // A window signed in at the hub, with a fresh account or a seeded one,
    // its lobby open: the lobby's own refresh is what meets the hub's
    // refusal.
    std::unique_ptr<MainWindow> signedInWindow(QString* token, const QString& seeded = {}, const QString& password = {})
    {
        AppConfig config = AppConfig::load();
        config.hubBaseUrl = hub->base();
        auto w = std::make_unique<MainWindow>(config);
        w->enterMainPage();
        QString name = seeded;
        *token = seeded.isEmpty() ? hub->signUp(&name) : hub->signIn(seeded, password);
        if (token->isEmpty())
            return nullptr;
        w->onAuthSucceeded(*token, name, name, 1, 0, 0, false);
        w->show();
        AppConfig::userSettings().setValue(u"lobby/gameFilter"_s, u"custom"_s);
        w->openSessionLobby();
        if (!QTest::qWaitFor([&] { return w->currentGameId() == u"custom"_s; }, kWait))
            return nullptr;
        return w;
    }

    // Ends the window's hub sign-in from elsewhere; the lobby's next refresh
    // meets the refusal.
    bool expire(MainWindow& w)
    {
        AuthClient other(hub->base());
        bool out = false;
        other.logout(
            w.currentHubToken(), [&](bool, int, const AuthClient::AuthResult&, const QString&) { out = true; });
        return QTest::qWaitFor([&] { return out; }, kWait) && QTest::qWaitFor([&] { return !w.isLoggedIn(); }, kWait);
    }

    // A nickname change just now: the next one needs a rename card.
    bool renamedJustNow(const QString& token)
    {
        AuthClient auth(hub->base());
        bool ok = false;
        bool done = false;
        auth.updateProfile(
            token, u"刚改过"_s, -1, [&](bool success, int, const AuthClient::AuthResult&, const QString&) {
                ok = success;
                done = true;
            });
        return QTest::qWaitFor([&] { return done; }, kWait) && ok;
    }

    int profilePatches() { return int(hub->requests(u"/api/auth/profile"_s, u"PATCH"_s).size()); }

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        app = std::make_unique<testenv::TempFolder>();
        QVERIFY(AppConfig::setAppDirForTest(app->path()));
        hub = std::make_unique<HubWorld>();
        QVERIFY2(hub->isReady(), qPrintable(hub->error()));
    }

    void init() { hub->reset(); }

    void cleanupTestCase()
    {
        hub.reset();
        AppConfig::setAppDirForTest(QString());
    }

    void endsWhileOpen_data()
    {
        QTest::addColumn<int>("opened");
        QTest::addColumn<int>("ending");
        const QList<std::pair<const char*, int>> openings { { "logout question", LogoutQuestion },
            { "rename card question", RenameCardQuestion }, { "rename input", RenameInput },
            { "profile editor", ProfileEditor }, { "club question", ClubQuestion }, { "mall question", MallQuestion } };
        for (const auto& [name, opened] : openings) {
            QTest::addRow("%s, expiry", name) << opened << int(Expiry);
            QTest::addRow("%s, sign-out", name) << opened << int(SignOut);
        }
    }

    void endsWhileOpen()
    {
        QFETCH(int, opened);
        QFETCH(int, ending);
        QString token;
        // The seeded account has the diamonds a purchase needs.
        auto w = opened == MallQuestion ? signedInWindow(&token, u"demo"_s, u"demo123"_s) : signedInWindow(&token);
        QVERIFY(w);
        if (opened == RenameCardQuestion) {
            QVERIFY(renamedJustNow(token));
            QVERIFY(hub->knob({ { u"action"_s, u"answer"_s }, { u"path"_s, u"/api/shop/inventory"_s },
                { u"method"_s, u"GET"_s }, { u"status"_s, 200 },
                { u"body"_s, uR"({"items":[{"item_id":1,"name":"改名卡","count":1,"effect":"rename"}]})"_s } }));
        }
        QSignalSpy relogin(w.get(), &MainWindow::requestRelogin);
        const int patchesBefore = profilePatches();

        // Anything modal still up after the answer (a rename input that
        // follows a yes) is cancelled, so it cannot hold the test up.
        QTimer sweep;
        sweep.setInterval(20);
        connect(&sweep, &QTimer::timeout, this, [] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                dialog->reject();
        });
        QPointer<QWidget> shown;
        QString shownClass;
        bool ended = false;
        bool stayed = false;
        bool done = false;
        QTimer watch;
        watch.setInterval(20);
        connect(&watch, &QTimer::timeout, this, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible() || !isOpened(opened, modal))
                return;
            shown = modal;
            shownClass = QString::fromLatin1(modal->metaObject()->className());
            watch.stop();
            if (ending == Expiry) {
                ended = expire(*w);
            } else {
                w->teardownForRelogin();
                ended = !w->isLoggedIn();
            }
            stayed = shown && shown->isVisible();
            if (stayed)
                answerYes(shown);
            done = true;
            sweep.start();
        });
        watch.start();

        QPointer<AccountDialog> account;
        switch (opened) {
        case LogoutQuestion: {
            w->openAccountDialog();
            account = w->findChild<AccountDialog*>();
            QVERIFY(account);
            QPushButton* logout = nullptr;
            for (QPushButton* button : account->findChildren<QPushButton*>()) {
                if (button->text() == u"退出登录"_s && button->isVisible())
                    logout = button;
            }
            QVERIFY(logout);
            QTest::mouseClick(logout, Qt::LeftButton);
            break;
        }
        case RenameCardQuestion:
        case RenameInput:
            w->renameNickname();
            break;
        case ProfileEditor:
            w->openProfileEdit();
            break;
        case ClubQuestion: {
            // Every page is built on the way to the backpack.
            w->openBackpackPage();
            auto* club = w->findChild<ClubPage*>();
            QVERIFY(club);
            QPushButton* leave = nullptr;
            for (QPushButton* button : club->findChildren<QPushButton*>()) {
                if (button->text() == u"退出战队"_s)
                    leave = button;
            }
            QVERIFY(leave);
            leave->click();
            break;
        }
        case MallQuestion: {
            w->openBackpackPage();
            auto* mall = w->findChild<MallPage*>();
            QVERIFY(mall);
            QTRY_COMPARE_WITH_TIMEOUT(mall->grid()->count(), 3, kWait);
            QTRY_COMPARE_WITH_TIMEOUT(mall->storedGems(), 500, kWait);
            emit mall->grid()->itemClicked(mall->grid()->item(2));
            break;
        }
        }
        QTRY_VERIFY_WITH_TIMEOUT(done, 3 * kWait);
        QVERIFY(ended);
        QVERIFY2(!stayed, qPrintable(u"still open after the sign-in ended: "_s + shownClass));
        QTRY_VERIFY(!shown);
        QTRY_VERIFY(!account);
        // Nothing acted with the token that ended: no new name, no profile
        // saved, no club left, nothing bought, no logout of the game account
        // the player never confirmed.
        QTest::qWait(300);
        QCOMPARE(profilePatches(), patchesBefore);
        QVERIFY(hub->requests(u"/api/clubs/0/leave"_s).isEmpty());
        QVERIFY(hub->requests(u"/api/shop/buy"_s).isEmpty());
        QCOMPARE(relogin.count(), 0);
        QVERIFY(!w->isLoggedIn());
        QVERIFY(!QApplication::activeModalWidget());
    }

    // While the sign-in lasts, the card's yes leads to the input, and the
    // name given there goes out with the sign-in's token and uses the card.
    void renameWithACard()
    {
        QString token;
        auto w = signedInWindow(&token, u"demo"_s, u"demo123"_s);
        QVERIFY(w);
        QVERIFY(renamedJustNow(token));
        QString question;
        QTimer answer;
        answer.setInterval(20);
        connect(&answer, &QTimer::timeout, this, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal); box && box->isVisible()) {
                question = box->text();
                box->button(QMessageBox::Yes)->click();
            } else if (auto* input = qobject_cast<QInputDialog*>(modal); input && input->isVisible()) {
                input->setTextValue(u"  新名字 "_s);
                input->accept();
                answer.stop();
            }
        });
        answer.start();
        w->renameNickname();
        QTRY_COMPARE_WITH_TIMEOUT(w->stateLabelForTest()->text(), u"昵称已改好"_s, kWait);
        QCOMPARE(question, u"冷却中。用 1 张改名卡（剩 1 张）立即改？"_s);
        const QJsonObject sent = hub->last(u"/api/auth/profile"_s, u"PATCH"_s);
        QCOMPARE(sent.value(u"headers"_s).toObject().value(u"authorization"_s).toString(), u"Bearer "_s + token);
        QCOMPARE(QJsonDocument::fromJson(sent.value(u"body"_s).toString().toUtf8()).object().value(u"nickname"_s),
            QJsonValue(u"新名字"_s));
    }
};

QTEST_MAIN(TestMainWindowAccountEnds)
#include "tst_mainwindow_accountends.moc"
