// Single-instance guard: one launcher at a time. A starting launcher asks a
// running one over a local socket to come to the front and quits when it is
// healthy; a running launcher that answers but never shows a usable window
// is ended so the player is not locked out by a broken copy.
#pragma once

#include "platform/TopLevelWindows.h"

#include <QElapsedTimer>
#include <QLatin1StringView>
#include <QObject>

#include <functional>
#include <optional>
#include <vector>

class QLocalServer;
class QWidget;

inline constexpr QLatin1StringView kInstanceKey { "kestallauncher-single-instance" };

class SingleInstanceGuard : public QObject {
    Q_OBJECT
public:
    struct Timings {
        int connectMs = 300;
        int writeMs = 300;
        int answerMs = 1200;
        int firstCheckPauseMs = 1200;
        qint64 youngUptimeMs = 10000;
        int secondCheckPauseMs = 1500;
        qint64 aliveUptimeMs = 7300;
        int exitPolls = 25;
        int exitPollMs = 200;
        int afterEndPauseMs = 300;
        int copyWaitMs = 2000;
        int afterCopiesPauseMs = 300;
    };
    using WindowLister = std::function<std::optional<std::vector<kestal::platform::TopLevelWindow>>(std::uint32_t pid)>;

    // `startedAt` is the uptime clock reported to later launches;
    // `currentWindow` gives the window of the current face, raised on request.
    SingleInstanceGuard(
        const QElapsedTimer* startedAt, std::function<QWidget*()> currentWindow, QObject* parent = nullptr);
    ~SingleInstanceGuard() override;

    // True when another launcher is alive (the caller then exits with 0).
    // False when this launcher may run, listening on kInstanceKey when any
    // attempt to take the name succeeded. Where the name has no place that
    // is this user's alone, false at once: nothing is asked and nothing is
    // ended, since nobody else could have listened there either.
    bool acquireSingleInstance();

    bool isListening() const;

    // Test seams.
    void setTimings(const Timings& timings) { m_timings = timings; }
    void setWindowLister(WindowLister lister) { m_listWindows = std::move(lister); }
    void setServerName(const QString& key) { m_key = key; }

    // The name to listen on and connect to for `key`, in a place that is
    // this user's alone (both launchers derive it alike); empty when there
    // is no such place.
    static QString serverNameFor(const QString& key);

    // A window a player can use: visible, not a tool window, not hung, and
    // either without an owner or owned by a hidden window of the same
    // process (the login dialog is a child of the still hidden main window).
    static bool isUsableWindow(const kestal::platform::TopLevelWindow& window, std::uint32_t pid);

    // Parses an answer line "ok <pid> <uptime>"; pid 0 when it is not a number,
    // uptime -1 when absent, not a number or negative. nullopt when the line
    // does not begin with "ok ".
    struct Answer {
        std::uint32_t pid = 0;
        qint64 uptimeMs = -1;
    };
    static std::optional<Answer> parseAnswer(const QByteArray& line);

private:
    bool probe();
    bool tryListen();
    bool hasUsableWindow(std::uint32_t pid) const;
    bool isOurLauncher(std::uint32_t pid) const;
    void endBrokenInstance(std::uint32_t pid);
    void endSameFolderCopies();
    void answerPendingConnections();

    const QElapsedTimer* m_startedAt;
    std::function<QWidget*()> m_currentWindow;
    QLocalServer* m_server = nullptr;
    Timings m_timings;
    WindowLister m_listWindows;
    QString m_key { kInstanceKey };
    QString m_serverName;
};
