// Watches the required add-on while a launched game runs: after a grace
// period, two failed checks in a row close the game with a notice; a
// violation seen once no game runs is repaired silently.
#pragma once

#include <QObject>
#include <QPair>
#include <QString>
#include <QTimer>

#include <functional>

class PluginMonitor : public QObject {
    Q_OBJECT
public:
    // (ok, reason); the reason is empty when ok.
    using CheckResult = QPair<bool, QString>;

    static PluginMonitor* instance();

    CheckResult check() const;
    bool notbcDisabledSomewhere() const;
    void handleViolation(const QString& reason);

    // What a launch and the end of all games do; the handlers of
    // GameLink::gameLaunched and allGamesClosed call these.
    void startWatch(const QString& clientDir);
    void stopWatch();
    // One periodic check, as the timer runs it.
    void checkNow();

    // Replaces "GameLink tracks a game process" as the test of a running
    // game; an empty function restores it.
    void setRunningProbe(std::function<bool()> probe) { runningProbe = std::move(probe); }

    // The notice shown (by the UI side) when a violation closes the game.
    static QString noticeTitle();
    static QString noticeText(const QString& reason);

    QString watchedDir() const { return gameDir; }
    QString lastFailure() const { return lastReason; }
    int strikeCount() const { return strikes; }
    bool isHalted() const { return stopped; }
    bool isTimerActive() const { return timer.isActive(); }

signals:
    // A violation closed the running game.
    void violation(const QString& reason);

private:
    explicit PluginMonitor(QObject* parent = nullptr);

    void onGameLaunched();

    QTimer timer;
    QString gameDir;
    QString lastReason;
    int intervalMs = 20000;
    qint64 graceSeconds = 60;
    qint64 launchedAtMs = 0;
    int strikes = 0;
    bool stopped = false;
    std::function<bool()> runningProbe;
};
