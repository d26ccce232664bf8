#include "FakeGameServerProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

FakeGameServerProcess::FakeGameServerProcess()
{
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

FakeGameServerProcess::~FakeGameServerProcess()
{
    stop();
}

QString FakeGameServerProcess::program()
{
    return QStringLiteral(KESTAL_FAKEGAMESERVER);
}

void FakeGameServerProcess::pump()
{
    pending_ += process_.readAllStandardOutput();
    int end = 0;
    while ((end = pending_.indexOf('\n')) >= 0) {
        lines_.append(QString::fromUtf8(pending_.left(end)).trimmed());
        pending_.remove(0, end + 1);
    }
}

bool FakeGameServerProcess::start(const QStringList& args, int timeoutMs)
{
    process_.start(program(), args);
    if (!process_.waitForStarted(timeoutMs)) {
        error_ = process_.errorString();
        return false;
    }
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        pump();
        for (const QString& line : std::as_const(lines_)) {
            if (line.startsWith(QLatin1String("ready "))) {
                port_ = line.mid(6).toUShort();
                return port_ != 0;
            }
            if (line.startsWith(QLatin1String("error "))) {
                error_ = line;
                return false;
            }
        }
        if (process_.state() == QProcess::NotRunning) {
            error_ = QStringLiteral("fakegameserver ended before it was ready");
            return false;
        }
        process_.waitForReadyRead(50);
    }
    error_ = QStringLiteral("fakegameserver was not ready in time");
    return false;
}

bool FakeGameServerProcess::command(const QString& line, int timeoutMs)
{
    pump();
    const int from = lines_.size();
    process_.write(line.toUtf8() + '\n');
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents();
        pump();
        for (int i = from; i < lines_.size(); ++i) {
            if (lines_[i] == QLatin1String("ok ") + line)
                return true;
            if (lines_[i].startsWith(QLatin1String("error "))) {
                error_ = lines_[i];
                return false;
            }
        }
        process_.waitForReadyRead(20);
    }
    error_ = QStringLiteral("no answer to: ") + line;
    return false;
}

bool FakeGameServerProcess::waitForLine(const QString& line, int times, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (count(line) < times) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents();
        process_.waitForReadyRead(20);
    }
    return true;
}

int FakeGameServerProcess::count(const QString& line)
{
    pump();
    return int(lines_.count(line));
}

QStringList FakeGameServerProcess::lines()
{
    pump();
    return lines_;
}

void FakeGameServerProcess::stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.kill();
    process_.waitForFinished(10000);
}
