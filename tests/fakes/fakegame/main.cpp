// fakegame: the stand-in LAN game (copied as hl.exe) and Steam client
// (copied as steam.exe). It records how it was started and can stay up so
// that a running copy can be seen.
//
// Each start appends one JSON line to "<its file name>.record" beside
// itself: {"program": absolute path, "args": [...], "cwd": working folder}.
// When a file "<its file name>.hold" lies beside it, it stays running until
// that file is removed (checked every 50 ms, at most 120 s); otherwise it
// exits 0 at once.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QFileInfo self(QCoreApplication::applicationFilePath());
    const QString base = self.absolutePath() + u'/' + self.fileName();

    QJsonObject record;
    record.insert(QStringLiteral("program"), self.absoluteFilePath());
    record.insert(QStringLiteral("args"), QJsonArray::fromStringList(app.arguments().mid(1)));
    record.insert(QStringLiteral("cwd"), QDir::currentPath());
    QFile out(base + QStringLiteral(".record"));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Append))
        return 2;
    out.write(QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n');
    out.close();

    QElapsedTimer held;
    held.start();
    while (QFileInfo::exists(base + QStringLiteral(".hold")) && held.elapsed() < 120000)
        QThread::msleep(50);
    return 0;
}
