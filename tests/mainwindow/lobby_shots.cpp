// The demo's pictures of the way into LAN play, taken the way a player goes:
// a main window entered as the screenshot account, its "联机大厅" control
// clicked, the hub login page filled in as the demo account, and the lobby
// that the sign-in opens, against the service that the application folder's
// kestal.json names.
//
// Usage: kestal-lobby-shots APP_DIR OUT_DIR
// Saves OUT_DIR/hub-login.png and OUT_DIR/lobby.png; exit status 0 only when
// both show what they should.
#include "base/AppConfig.h"
#include "mainwindow/LoginPage.h"
#include "mainwindow/MainWindow.h"
#include "support/LauncherLook.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// The hub's key derivation and a first lobby list take a few seconds on a
// loaded machine.
constexpr int kWaitMs = 60000;

QPushButton* buttonNamed(QWidget* parent, const QString& text)
{
    for (QPushButton* button : parent->findChildren<QPushButton*>()) {
        if (button->text() == text && button->isVisible())
            return button;
    }
    return nullptr;
}

QLineEdit* fieldNamed(QWidget* parent, const QString& placeholder)
{
    for (QLineEdit* edit : parent->findChildren<QLineEdit*>()) {
        if (edit->placeholderText() == placeholder)
            return edit;
    }
    return nullptr;
}

int fail(const char* what)
{
    std::fprintf(stderr, "lobby shots: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"Kestal"_s);
    QApplication::setApplicationVersion(u"0.1.54"_s);
    QApplication::setStyle(u"Fusion"_s);
    const QStringList args = QApplication::arguments();
    if (args.size() != 3)
        return fail("usage: kestal-lobby-shots APP_DIR OUT_DIR");
    const QString out = args.at(2);
    if (!AppConfig::setAppDirForTest(args.at(1)))
        return fail("the application folder can be chosen only in a dev build");
    testui::applyLook();

    MainWindow window(AppConfig::load());
    window.enterAsKestal(u"ui-shot"_s);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return fail("the main window never came on screen");

    QPushButton* entry = buttonNamed(&window, u"联机大厅"_s);
    if (!entry)
        return fail("the main page has no 联机大厅 control");
    QTest::mouseClick(entry, Qt::LeftButton);
    QLineEdit* user = fieldNamed(&window, u"账号（字母或数字）"_s);
    QLineEdit* pass = fieldNamed(&window, u"密码"_s);
    if (!user || !pass || !user->isVisible())
        return fail("the control did not lead to the hub login page");
    user->clear();
    QTest::keyClicks(user, u"demo"_s);
    QTest::keyClicks(pass, u"demo123"_s);
    if (!window.grab().save(out + u"/hub-login.png"_s))
        return fail("hub-login.png could not be saved");
    QTest::keyClick(pass, Qt::Key_Return);

    const bool listed = QTest::qWaitFor(
        [&] {
            const QWidget* lobby = window.lobbyWindowForTest();
            return lobby && lobby->isVisible() && window.sessionListForTest()->count() > 0
                && window.lobbyStatusForTest()->text().isEmpty();
        },
        kWaitMs);
    if (!listed) {
        const QLabel* hint = window.findChild<LoginPage*>()->findChild<QLabel*>(u"lobbyStatusText"_s);
        std::fprintf(
            stderr, "lobby shots: the hub login page says: %s\n", hint ? qUtf8Printable(hint->text()) : "(nothing)");
        return fail("no lobby with the hub's sessions after signing in as demo");
    }
    // The rows' first paint, and the latency marks that follow the list.
    QTest::qWait(1000);
    if (!window.lobbyWindowForTest()->grab().save(out + u"/lobby.png"_s))
        return fail("lobby.png could not be saved");
    std::printf("lobby shots: signed in to the hub as %s; the lobby lists %d session(s)\n",
        qUtf8Printable(window.currentAccount()), int(window.sessionListForTest()->count()));
    std::fflush(stdout);
    return 0;
}
