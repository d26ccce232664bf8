// The kestal.secfg reader against files built by hand, and the one-time
// initialisation of the store.
#include "base/AppConfig.h"
#include "gameaccess/SecConfig.h"
#include "support/TestEnv.h"

#include <QCryptographicHash>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Written outside our code (Python over the dev kSecFileKey): one entry,
// "hmac_key" = "secfg-hmac-key".
const QByteArray kOneEntryFile = QByteArray::fromHex(
    "4b53534301000100085c22ce9e3d78fc1e0e00472acc9b053ef10a8d086812dba9a181d94dcf82d9f69b4989c8597ac420");

// Seven entries: "HMAC_KEY", "hmac_key " (both near misses), "net_name" =
// "file-net", "file_key" = "fk-one", "other", "file_key" = "fk-two",
// "gme_appid" = "1400000999"; then the bytes 00 ff "pad" before the trailer.
const QByteArray kSevenEntryFile = QByteArray::fromHex(
    "4b53534301000700087c02eebe3d58dc3e0500413fdf9810095c22ce9e3d78fc1ecc05005623ce9309085a2adba20c72f40208005226"
    "c3984f7dfc13085226c3983d78fc1e0600522482920c76055b3bc7981007005d28c1921076fd085226c3983d78fc1e0600522482891"
    "57c095322caa20363e90e880a00057b9fcd5223a95ed55200ff70616491ff8e908d681daac7ddb5d215f14d3f");

// The smallest file that passes every check: "a" = "b" (29 bytes).
const QByteArray kSmallestFile = QByteArray::fromHex("4b535343010001000155010056ff03dba348feed64ce4cf773bb1658f8");

// The table these literals were scrambled with: the dev deployment's.
constexpr char kLiteralsFileKeyHex[] = "344faffd62139967ec6b4579bed0c4617ae6d5f119457f55e1be3a918c14f069";

// A second, independent writer of the format for the malformed variants.
QByteArray scrambled(const QByteArray& field)
{
    const QByteArray key = QByteArray::fromHex(KESTAL_TEST_SEC_FILE_KEY_HEX);
    QByteArray out = field;
    for (qsizetype i = 0; i < out.size(); ++i)
        out[i] = char(out[i] ^ key[i % 32]);
    return out;
}

QByteArray le16(int v)
{
    return QByteArray(1, char(v & 0xff)) + QByteArray(1, char((v >> 8) & 0xff));
}

QByteArray header(int version, int count)
{
    return "KSSC" + le16(version) + le16(count);
}

QByteArray entry(const QByteArray& name, const QByteArray& value)
{
    return QByteArray(1, char(name.size())) + scrambled(name) + le16(int(value.size())) + scrambled(value);
}

QByteArray sealed(const QByteArray& body)
{
    return body + QCryptographicHash::hash(body, QCryptographicHash::Sha256).first(16);
}

vtq::sec::Values base()
{
    return { u"n"_s, u"s"_s, u"h"_s, u"f"_s, u"a"_s, u"k"_s };
}

} // namespace

class tst_SecConfig : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void initReadsTheFileOnce(); // the only function that initialises the store
    void defaultsAreTheDeploymentValues();
    void handBuiltFiles_data();
    void handBuiltFiles();
    void validFiles_data();
    void validFiles();
    void rejectedFiles_data();
    void rejectedFiles();

private:
    testenv::TempFolder m_app;
};

void tst_SecConfig::initTestCase()
{
    testenv::isolateUserFolders();
    QVERIFY(AppConfig::setAppDirForTest(m_app.path()));
}

void tst_SecConfig::initReadsTheFileOnce()
{
    QVERIFY(m_app.write(u"kestal.secfg"_s, sealed(header(1, 1) + entry("hmac_key", "secfg-hmac-key"))));
    QCOMPARE(vtq::sec::hmacKey(), u"secfg-hmac-key"_s); // the first reader initialises
    QCOMPARE(vtq::sec::netName(), QStringLiteral(KESTAL_TEST_SEC_NET_NAME));
    QCOMPARE(vtq::sec::fileKey(), QStringLiteral(KESTAL_TEST_SEC_FILE_KEY));

    // A file replaced while the program runs waits for the next start.
    QVERIFY(m_app.write(
        u"kestal.secfg"_s, sealed(header(1, 2) + entry("hmac_key", "replaced") + entry("net_name", "file-net"))));
    vtq::sec::initSecConfig();
    QCOMPARE(vtq::sec::hmacKey(), u"secfg-hmac-key"_s);
    QCOMPARE(vtq::sec::netName(), QStringLiteral(KESTAL_TEST_SEC_NET_NAME));
}

void tst_SecConfig::defaultsAreTheDeploymentValues()
{
    const vtq::sec::Values d = vtq::sec::builtInDefaults();
    QCOMPARE(d.netName, QStringLiteral(KESTAL_TEST_SEC_NET_NAME));
    QCOMPARE(d.netSecret, QStringLiteral(KESTAL_TEST_SEC_NET_SECRET));
    QCOMPARE(d.hmacKey, QStringLiteral(KESTAL_TEST_SEC_HMAC_KEY));
    QCOMPARE(d.fileKey, QStringLiteral(KESTAL_TEST_SEC_FILE_KEY));
    QCOMPARE(d.gmeAppId, QStringLiteral(KESTAL_TEST_SEC_GME_APPID));
    QCOMPARE(d.gmeAuthKey, QStringLiteral(KESTAL_TEST_SEC_GME_AUTHKEY));
    QCOMPARE(d.hmacKey.toUtf8().size(), 31);
}

// Files written outside our code: they hold only for the dev deployment's
// table, which every build that runs the tests has. A build with another
// table fails here rather than passing without having looked.
void tst_SecConfig::handBuiltFiles_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("expected"); // netName, netSecret, hmacKey, fileKey, gmeAppId, gmeAuthKey

    QTest::newRow("one hmac_key entry") << kOneEntryFile
                                        << QStringList { u"n"_s, u"s"_s, u"secfg-hmac-key"_s, u"f"_s, u"a"_s, u"k"_s };
    QTest::newRow("near-miss names skipped, later duplicate wins, padding before trailer")
        << kSevenEntryFile << QStringList { u"file-net"_s, u"s"_s, u"h"_s, u"fk-two"_s, u"1400000999"_s, u"k"_s };
    QTest::newRow("smallest valid file, unknown name")
        << kSmallestFile << QStringList { u"n"_s, u"s"_s, u"h"_s, u"f"_s, u"a"_s, u"k"_s };
}

void tst_SecConfig::handBuiltFiles()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, expected);
    QVERIFY2(QByteArray(KESTAL_TEST_SEC_FILE_KEY_HEX) == kLiteralsFileKeyHex,
        "the hand-built files are scrambled with the dev deployment's table, and this build has another");
    // The writer the other cases use must agree with a literal before it is trusted.
    QCOMPARE(sealed(header(1, 1) + entry("hmac_key", "secfg-hmac-key")), kOneEntryFile);
    const auto v = vtq::sec::parseSecFile(file, base());
    QVERIFY(v);
    QCOMPARE((QStringList { v->netName, v->netSecret, v->hmacKey, v->fileKey, v->gmeAppId, v->gmeAuthKey }), expected);
}

void tst_SecConfig::validFiles_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("expected"); // netName, netSecret, hmacKey, fileKey, gmeAppId, gmeAuthKey

    QTest::newRow("values of the maximum lengths")
        << sealed(header(1, 1) + entry(QByteArray(32, 'x'), QByteArray(512, 'v')))
        << QStringList { u"n"_s, u"s"_s, u"h"_s, u"f"_s, u"a"_s, u"k"_s };
    QTest::newRow("sixteen entries") << sealed(
        header(1, 16) + entry("gme_authkey", "first").repeated(15) + entry("gme_authkey", "last"))
                                     << QStringList { u"n"_s, u"s"_s, u"h"_s, u"f"_s, u"a"_s, u"last"_s };
}

void tst_SecConfig::validFiles()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, expected);
    const auto v = vtq::sec::parseSecFile(file, base());
    QVERIFY(v);
    QCOMPARE((QStringList { v->netName, v->netSecret, v->hmacKey, v->fileKey, v->gmeAppId, v->gmeAuthKey }), expected);
}

void tst_SecConfig::rejectedFiles_data()
{
    QTest::addColumn<QByteArray>("file");

    const QByteArray oneEntry = entry("hmac_key", "secfg-hmac-key");
    const QByteArray one = sealed(header(1, 1) + oneEntry);
    QByteArray flippedTrailer = one;
    flippedTrailer[one.size() - 1] = char(flippedTrailer[one.size() - 1] ^ 0x01);
    QByteArray flippedBody = one;
    flippedBody[12] = char(flippedBody[12] ^ 0x01);

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("one byte shorter") << one.chopped(1);
    QTest::newRow("wrong magic, trailer matching") << sealed("KSSD" + one.mid(4, one.size() - 20));
    QTest::newRow("trailer byte changed") << flippedTrailer;
    QTest::newRow("body byte changed") << flippedBody;
    QTest::newRow("23 bytes") << one.first(23);
    QTest::newRow("24 bytes, no entry fits") << sealed(header(1, 1));
    QTest::newRow("28 bytes, value missing") << sealed(header(1, 1) + "\x01" + scrambled("a") + le16(1));
    QTest::newRow("version 2") << sealed(header(2, 1) + oneEntry);
    QTest::newRow("version 0") << sealed(header(0, 1) + oneEntry);
    QTest::newRow("count 0") << sealed(header(1, 0) + oneEntry);
    QTest::newRow("count 17") << sealed(header(1, 17) + oneEntry.repeated(17));
    QTest::newRow("count larger than the entries") << sealed(header(1, 2) + oneEntry);
    QTest::newRow("second value 513 bytes")
        << sealed(header(1, 2) + oneEntry + entry("file_key", QByteArray(513, 'v')));
    QTest::newRow("value length 0") << sealed(header(1, 1) + entry("hmac_key", ""));
    QTest::newRow("name length 0") << sealed(header(1, 1) + entry("", "v"));
    QTest::newRow("name length 33") << sealed(header(1, 1) + entry(QByteArray(33, 'n'), "v"));
    QTest::newRow("value longer than the file") << sealed(header(1, 1) + "\x01" + scrambled("a") + le16(400) + "xy");
}

void tst_SecConfig::rejectedFiles()
{
    QFETCH(QByteArray, file);
    QVERIFY(!vtq::sec::parseSecFile(file, base()));
}

QTEST_GUILESS_MAIN(tst_SecConfig)
#include "tst_SecConfig.moc"
