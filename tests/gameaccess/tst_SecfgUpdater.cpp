// Handling of the game site's "/api/secfg" answer: what gets written where.
#include "gameaccess/SecfgUpdater.h"
#include "support/TestEnv.h"

#include <QFile>
#include <QTest>

using namespace Qt::StringLiterals;
using Outcome = SecfgUpdater::Outcome;

Q_DECLARE_METATYPE(SecfgUpdater::Outcome)

namespace {

// Any bytes do: the updater stores the file, the reader judges it.
const QByteArray kData = "KSSC new file contents";
// sha256sum of kData
constexpr char kDataSha[] = "b4dc17e744b8321463b178409ede815c08fd47a4f313f90f26723ba815775f1c";

QByteArray reply(const QString& version, const QByteArray& data, bool success = true)
{
    return u"{\"success\":%1,\"version\":\"%2\",\"data\":\"%3\"}"_s
        .arg(success ? u"true"_s : u"false"_s, version, QString::fromLatin1(data.toBase64()))
        .toUtf8();
}

} // namespace

class tst_SecfgUpdater : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { testenv::isolateUserFolders(); }
    void replies_data();
    void replies();
    void alreadyCurrentFileIsLeftAlone();
};

void tst_SecfgUpdater::replies_data()
{
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Outcome>("expected");
    QTest::addColumn<QString>("message");

    const QString sha = QString::fromLatin1(kDataSha);
    QTest::newRow("written, version in upper case") << true << 200 << reply(sha.toUpper(), kData) << Outcome::Written
                                                    << u"secfg updated, takes effect on next launch"_s;
    QTest::newRow("version and data disagree") << true << 200 << reply(sha, kData + "x") << Outcome::Mismatch
                                               << u"secfg update: version/data sha mismatch, skip"_s;
    QTest::newRow("no answer") << false << 0 << QByteArray() << Outcome::Ignored << QString();
    QTest::newRow("status 500") << true << 500 << reply(sha, kData) << Outcome::Ignored << QString();
    QTest::newRow("success false") << true << 200 << reply(sha, kData, false) << Outcome::Ignored << QString();
    QTest::newRow("empty version") << true << 200 << reply(QString(), kData) << Outcome::Ignored << QString();
    QTest::newRow("empty data") << true << 200 << reply(sha, {}) << Outcome::Ignored << QString();
    QTest::newRow("not JSON") << true << 200 << QByteArray("<html>") << Outcome::Ignored << QString();
}

void tst_SecfgUpdater::replies()
{
    QFETCH(bool, ok);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(Outcome, expected);
    QFETCH(QString, message);

    testenv::TempFolder app;
    const QString target = app.file(u"kestal.secfg"_s);
    QVERIFY(app.write(u"kestal.secfg"_s, "old"));
    if (!message.isEmpty())
        QTest::ignoreMessage(expected == Outcome::Written ? QtInfoMsg : QtWarningMsg, qPrintable(message));
    QCOMPARE(SecfgUpdater::handleReply(ok, status, body, target), expected);

    QFile f(target);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), expected == Outcome::Written ? kData : QByteArray("old"));
}

void tst_SecfgUpdater::alreadyCurrentFileIsLeftAlone()
{
    testenv::TempFolder app;
    const QString target = app.file(u"kestal.secfg"_s);
    QVERIFY(app.write(u"kestal.secfg"_s, kData));
    QCOMPARE(SecfgUpdater::handleReply(true, 200, reply(QString::fromLatin1(kDataSha), kData), target),
        Outcome::AlreadyCurrent);

    // A folder that cannot take the file: silent, nothing written.
    const QString missing = app.file(u"no/such/folder/kestal.secfg"_s);
    QCOMPARE(SecfgUpdater::handleReply(true, 200, reply(QString::fromLatin1(kDataSha), kData), missing),
        Outcome::WriteFailed);
    QVERIFY(!QFile::exists(missing));
}

QTEST_GUILESS_MAIN(tst_SecfgUpdater)
#include "tst_SecfgUpdater.moc"
