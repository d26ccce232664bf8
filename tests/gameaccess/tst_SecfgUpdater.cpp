// Handling of the game site's "/api/secfg" answer: what gets written where,
// and that a file the reader refuses never replaces the one in place.
#include "gameaccess/SecfgUpdater.h"
#include "support/TestEnv.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTest>

using namespace Qt::StringLiterals;
using Outcome = SecfgUpdater::Outcome;

Q_DECLARE_METATYPE(SecfgUpdater::Outcome)

namespace {

// A writer of the kestal.secfg format of its own, over the deployment's key.
QByteArray le16(int v)
{
    return QByteArray(1, char(v & 0xff)) + QByteArray(1, char((v >> 8) & 0xff));
}

QByteArray scrambled(const QByteArray& field)
{
    const QByteArray key = QByteArray::fromHex(KESTAL_TEST_SEC_FILE_KEY_HEX);
    QByteArray out = field;
    for (qsizetype i = 0; i < out.size(); ++i)
        out[i] = char(out[i] ^ key[i % 32]);
    return out;
}

// One entry "hmac_key" = `value`, sealed with its trailer.
QByteArray secfgFile(const QByteArray& value)
{
    const QByteArray name = "hmac_key";
    const QByteArray body = "KSSC" + le16(1) + le16(1) + QByteArray(1, char(name.size())) + scrambled(name)
        + le16(int(value.size())) + scrambled(value);
    return body + QCryptographicHash::hash(body, QCryptographicHash::Sha256).first(16);
}

const QByteArray kData = secfgFile("a-fresh-signing-key");
// Right digest, but the reader refuses it (the trailer does not match).
const QByteArray kUnreadable = "KSSC new file contents, not in the format";

QString sha(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

QByteArray reply(const QString& version, const QByteArray& data, bool success = true)
{
    return u"{\"success\":%1,\"version\":\"%2\",\"data\":\"%3\"}"_s
        .arg(success ? u"true"_s : u"false"_s, version, QString::fromLatin1(data.toBase64()))
        .toUtf8();
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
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
    QTest::addColumn<QByteArray>("existing"); // "<missing>": no file before
    QTest::addColumn<Outcome>("expected");
    QTest::addColumn<QString>("message");

    const QString written = u"secfg updated, takes effect on next launch"_s;
    const QByteArray old = secfgFile("the-working-key");
    QTest::newRow("written, version in upper case")
        << true << 200 << reply(sha(kData).toUpper(), kData) << old << Outcome::Written << written;
    QTest::newRow("written, no file yet")
        << true << 200 << reply(sha(kData), kData) << QByteArray("<missing>") << Outcome::Written << written;
    QTest::newRow("version and data disagree")
        << true << 200 << reply(sha(kData), kData + "x") << old << Outcome::Mismatch
        << u"secfg update: version/data sha mismatch, skip"_s;
    QTest::newRow("unreadable file keeps the working one")
        << true << 200 << reply(sha(kUnreadable), kUnreadable) << old << Outcome::Unreadable
        << u"secfg update: new file not readable, skip"_s;
    QTest::newRow("unreadable file, none in place")
        << true << 200 << reply(sha(kUnreadable), kUnreadable) << QByteArray("<missing>") << Outcome::Unreadable
        << u"secfg update: new file not readable, skip"_s;
    QTest::newRow("no answer") << false << 0 << QByteArray() << old << Outcome::Ignored << QString();
    QTest::newRow("status 500") << true << 500 << reply(sha(kData), kData) << old << Outcome::Ignored << QString();
    QTest::newRow("success false") << true << 200 << reply(sha(kData), kData, false) << old << Outcome::Ignored
                                   << QString();
    QTest::newRow("empty version") << true << 200 << reply(QString(), kData) << old << Outcome::Ignored << QString();
    QTest::newRow("empty data") << true << 200 << reply(sha(kData), {}) << old << Outcome::Ignored << QString();
    QTest::newRow("not JSON") << true << 200 << QByteArray("<html>") << old << Outcome::Ignored << QString();
}

void tst_SecfgUpdater::replies()
{
    QFETCH(bool, ok);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, existing);
    QFETCH(Outcome, expected);
    QFETCH(QString, message);

    testenv::TempFolder app;
    const QString target = app.file(u"kestal.secfg"_s);
    if (existing != "<missing>")
        QVERIFY(app.write(u"kestal.secfg"_s, existing));
    if (!message.isEmpty())
        QTest::ignoreMessage(expected == Outcome::Written ? QtInfoMsg : QtWarningMsg, qPrintable(message));
    QCOMPARE(SecfgUpdater::handleReply(ok, status, body, target), expected);
    QCOMPARE(readAll(target), expected == Outcome::Written ? kData : existing);
}

void tst_SecfgUpdater::alreadyCurrentFileIsLeftAlone()
{
    testenv::TempFolder app;
    const QString target = app.file(u"kestal.secfg"_s);
    QVERIFY(app.write(u"kestal.secfg"_s, kData));
    QCOMPARE(SecfgUpdater::handleReply(true, 200, reply(sha(kData), kData), target), Outcome::AlreadyCurrent);

    // A folder that cannot take the file: silent, nothing written.
    const QString missing = app.file(u"no/such/folder/kestal.secfg"_s);
    QCOMPARE(SecfgUpdater::handleReply(true, 200, reply(sha(kData), kData), missing), Outcome::WriteFailed);
    QVERIFY(!QFile::exists(missing));
}

QTEST_GUILESS_MAIN(tst_SecfgUpdater)
#include "tst_SecfgUpdater.moc"
