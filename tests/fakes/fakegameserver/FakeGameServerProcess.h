#pragma once
// Runs the stand-in game server (fakegameserver) from a test: starts it on a
// free port of 127.0.0.1, drives it with control commands and keeps what it
// printed. See main.cpp beside this file for its options and commands.
#include <QProcess>
#include <QString>
#include <QStringList>

class FakeGameServerProcess {
public:
    FakeGameServerProcess();
    ~FakeGameServerProcess();
    FakeGameServerProcess(const FakeGameServerProcess&) = delete;
    FakeGameServerProcess& operator=(const FakeGameServerProcess&) = delete;

    static QString program();

    // Starts the server with these arguments and waits for its "ready" line.
    bool start(const QStringList& args = {}, int timeoutMs = 15000);
    quint16 port() const { return port_; }

    // Sends one control command and waits for its "ok" (true) or "error"
    // (false) line.
    bool command(const QString& line, int timeoutMs = 15000);

    // Waits until the server has printed `line` at least `times` times.
    bool waitForLine(const QString& line, int times = 1, int timeoutMs = 15000);
    int count(const QString& line);
    QStringList lines();
    QString errorText() const { return error_; }

    // Ends the server and waits for it.
    void stop();

private:
    void pump();

    QProcess process_;
    QByteArray pending_;
    QStringList lines_;
    quint16 port_ = 0;
    QString error_;
};
