#include "app/LauncherClose.h"

#include "platform/TopLevelWindows.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

LauncherClose::LauncherClose(QWidget* mainWindow, QDialog* loginDialog, QObject* parent)
    : QObject(parent)
    , m_main(mainWindow)
    , m_dialog(loginDialog)
{
    m_main->installEventFilter(this);
    m_dialog->installEventFilter(this);
    connect(m_dialog, &QDialog::rejected, this, [this] { end("登录窗口"); });
    QCoreApplication::instance()->installNativeEventFilter(this);
}

bool LauncherClose::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Close || (watched != m_main && watched != m_dialog))
        return false;
    // The close this object runs itself.
    if (m_closing && watched == m_main)
        return false;
    event->ignore();
    request(watched == m_main ? "主窗口" : "登录窗口");
    return true;
}

bool LauncherClose::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result)
{
    const auto window = kestal::platform::closedWindowOfNativeMessage(
        std::string_view(eventType.constData(), size_t(eventType.size())), message);
    if (!window)
        return false;
    const char* from = nullptr;
    // Named apart from the closes that came through Qt, for the log.
    if (m_main->internalWinId() == WId(*window))
        from = "主窗口(系统关闭请求)";
    else if (m_dialog->internalWinId() == WId(*window))
        from = "登录窗口(系统关闭请求)";
    else
        return false;
    if (result)
        *result = 0;
    request(from);
    return true;
}

void LauncherClose::request(const char* from)
{
    // A close under way (its question, its teardown's waits) answers for
    // every later one; the first is served once the event that brought it is
    // done, not inside whatever delivered it.
    if (m_closing || m_queued)
        return;
    m_queued = true;
    QTimer::singleShot(0, this, [this, from] {
        m_queued = false;
        end(from);
    });
}

void LauncherClose::end(const char* from)
{
    if (m_closing)
        return;
    qInfo("[关闭] %s 收到关闭, 关闭登录器", from);
    m_closing = true;
    const bool closed = m_main->close();
    m_closing = false;
    if (!closed) {
        // The player kept the launcher (a game still runs): the dialog its
        // close button hid comes back when nothing else is on screen.
        qInfo("[关闭] 主窗口未关闭, 登录器继续运行");
        if (!m_main->isVisible() && !m_dialog->isVisible())
            m_dialog->show();
        return;
    }
    // exit, not quit: a quit asks every visible window again, and one that
    // refuses drops it without a word.
    QCoreApplication::exit(0);
}

void LauncherClose::boundExit(int seconds)
{
    std::thread([seconds] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        std::fprintf(stderr, "[关闭] 退出等待超过 %d 秒, 直接结束进程\n", seconds);
        std::fflush(stderr);
        std::_Exit(0);
    }).detach();
}
