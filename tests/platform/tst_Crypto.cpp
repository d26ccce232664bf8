#include "platform/Crypto.h"
#include "support/TestEnv.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace kestal::platform;

namespace {

Bytes bytesOf(const QByteArray& a)
{
    return Bytes(a.begin(), a.end());
}

QByteArray hexOf(const Bytes& b)
{
    return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size())).toHex();
}

// Runs the openssl command line in `dir`; its standard output, or a failed test.
bool openssl(const QString& dir, const QStringList& args, QByteArray* out = nullptr)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning() << "openssl" << args << "failed:" << p.readAllStandardError();
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput();
    return true;
}

} // namespace

class TestCrypto : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { setHmacFailureForTest(false); }

    // RFC 4231, test cases 1-4, 6 and 7 (case 5 is about truncated output).
    void hmacRfc4231_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("case 1") << QByteArray(20, '\x0b') << QByteArray("Hi There")
                                << QByteArray("b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
        QTest::newRow("case 2") << QByteArray("Jefe") << QByteArray("what do ya want for nothing?")
                                << QByteArray("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
        QTest::newRow("case 3") << QByteArray(20, '\xaa') << QByteArray(50, '\xdd')
                                << QByteArray("773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe");
        QTest::newRow("case 4") << QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819")
                                << QByteArray(50, '\xcd')
                                << QByteArray("82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b");
        QTest::newRow("case 6") << QByteArray(131, '\xaa')
                                << QByteArray("Test Using Larger Than Block-Size Key - Hash Key First")
                                << QByteArray("60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
        QTest::newRow("case 7") << QByteArray(131, '\xaa')
                                << QByteArray("This is a test using a larger than block-size key and a larger than "
                                              "block-size data. The key needs to be hashed before being used by the "
                                              "HMAC algorithm.")
                                << QByteArray("9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2");
    }

    void hmacRfc4231()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, expected);
        QCOMPARE(hexOf(hmacSha256(bytesOf(key), bytesOf(data))), expected);
    }

    void hmacEmptyInputs()
    {
        // HMAC-SHA256 with an empty key over empty data (a well-known value).
        QCOMPARE(
            hexOf(hmacSha256({}, {})), QByteArray("b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"));
    }

    void hmacFailureSeam()
    {
        setHmacFailureForTest(true);
        QVERIFY(hmacSha256(asBytes("Jefe"), asBytes("what do ya want for nothing?")).empty());
        setHmacFailureForTest(false);
        QCOMPARE(hmacSha256(asBytes("Jefe"), asBytes("what do ya want for nothing?")).size(), std::size_t(32));
    }

    // RFC 7914, section 11; the rest are the RFC 6070 inputs with SHA-256,
    // and empty inputs, as Python's hashlib.pbkdf2_hmac gives them.
    void pbkdf2KnownAnswers_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<uint>("rounds");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("rfc7914 1") << QByteArray("passwd") << QByteArray("salt") << 1u
                                   << QByteArray("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
                                                 "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
        QTest::newRow("rfc7914 2") << QByteArray("Password") << QByteArray("NaCl") << 80000u
                                   << QByteArray("4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
                                                 "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
        QTest::newRow("1 round") << QByteArray("password") << QByteArray("salt") << 1u
                                 << QByteArray("120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
        QTest::newRow("2 rounds") << QByteArray("password") << QByteArray("salt") << 2u
                                  << QByteArray("ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43");
        QTest::newRow("4096 rounds") << QByteArray("password") << QByteArray("salt") << 4096u
                                     << QByteArray("c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
        QTest::newRow("40 bytes") << QByteArray("passwordPASSWORDpassword")
                                  << QByteArray("saltSALTsaltSALTsaltSALTsaltSALTsalt") << 4096u
                                  << QByteArray("348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c63551"
                                                "8c7dac47e9");
        QTest::newRow("zero bytes inside") << QByteArray("pass\0word", 9) << QByteArray("sa\0lt", 5) << 4096u
                                           << QByteArray("89b69d0516f829893c696226650a8687");
        QTest::newRow("empty password") << QByteArray() << QByteArray("salt") << 1u
                                        << QByteArray(
                                               "f135c27993baf98773c5cdb40a5706ce6a345cde61b000a67858650cd6a324d7");
        QTest::newRow("empty salt") << QByteArray("password") << QByteArray() << 1u
                                    << QByteArray("c1232f10f62715fda06ae7c0a2037ca19b33cf103b727ba56d870c11f290a2ab");
        QTest::newRow("both empty") << QByteArray() << QByteArray() << 1000u
                                    << QByteArray("4fc58a21c100ce1835b8f9991d738b56965d14b24e1761fbdffc69ac5e0b667a");
    }

    void pbkdf2KnownAnswers()
    {
        QFETCH(QByteArray, password);
        QFETCH(QByteArray, salt);
        QFETCH(uint, rounds);
        QFETCH(QByteArray, expected);
        const std::size_t length = std::size_t(expected.size() / 2);
        QCOMPARE(hexOf(pbkdf2HmacSha256(bytesOf(password), bytesOf(salt), rounds, length)), expected);
    }

    void pbkdf2Refusals()
    {
        QVERIFY(pbkdf2HmacSha256(asBytes("password"), asBytes("salt"), 0, 32).empty());
        QVERIFY(pbkdf2HmacSha256(asBytes("password"), asBytes("salt"), 1, 0).empty());
        setHmacFailureForTest(true);
        QVERIFY(pbkdf2HmacSha256(asBytes("password"), asBytes("salt"), 1, 32).empty());
    }

    void initTestCase()
    {
        testenv::isolateUserFolders();
        QVERIFY(m_dir.isValid());
        const QString dir = m_dir.path();
        QVERIFY(openssl(dir,
            { QStringLiteral("genrsa"), QStringLiteral("-out"), QStringLiteral("key.pem"), QStringLiteral("2048") }));
        QByteArray out;
        QVERIFY(openssl(dir,
            { QStringLiteral("rsa"), QStringLiteral("-in"), QStringLiteral("key.pem"), QStringLiteral("-noout"),
                QStringLiteral("-modulus") },
            &out));
        const QByteArray line = out.trimmed();
        QVERIFY(line.startsWith("Modulus="));
        m_modulus = bytesOf(QByteArray::fromHex(line.mid(8)));
        QCOMPARE(m_modulus.size(), std::size_t(256));
        QVERIFY(openssl(dir,
            { QStringLiteral("rsa"), QStringLiteral("-in"), QStringLiteral("key.pem"), QStringLiteral("-noout"),
                QStringLiteral("-text") },
            &out));
        const auto match = QRegularExpression(QStringLiteral("publicExponent: (\\d+)")).match(QString::fromLatin1(out));
        QVERIFY(match.hasMatch());
        quint64 e = match.captured(1).toULongLong();
        QVERIFY(e > 1);
        while (e) {
            m_exponent.insert(m_exponent.begin(), std::uint8_t(e & 0xff));
            e >>= 8;
        }
        m_message = QByteArray("{\"files\":[{\"name\":\"Wow.exe\",\"sha256\":\"00ff\"}]}\n");
        {
            QFile f(m_dir.filePath(QStringLiteral("msg.bin")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(m_message);
        }
        QVERIFY(openssl(dir,
            { QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-sign"), QStringLiteral("key.pem"),
                QStringLiteral("-out"), QStringLiteral("sig.bin"), QStringLiteral("msg.bin") }));
        QFile sig(m_dir.filePath(QStringLiteral("sig.bin")));
        QVERIFY(sig.open(QIODevice::ReadOnly));
        m_signature = bytesOf(sig.readAll());
        QCOMPARE(m_signature.size(), std::size_t(256));
    }

    void rsaAcceptsOpensslSignature()
    {
        QVERIFY(verifyRsaPkcs1Sha256(m_modulus, m_exponent, bytesOf(m_message), m_signature));
        // A modulus with a leading zero byte is the same number.
        Bytes padded = m_modulus;
        padded.insert(padded.begin(), 0);
        QVERIFY(verifyRsaPkcs1Sha256(padded, m_exponent, bytesOf(m_message), m_signature));
    }

    void rsaRefusesTamperedMessage()
    {
        for (qsizetype i : { qsizetype(0), m_message.size() / 2, m_message.size() - 1 }) {
            QByteArray tampered = m_message;
            tampered[i] = char(tampered[i] ^ 0x01);
            QVERIFY2(!verifyRsaPkcs1Sha256(m_modulus, m_exponent, bytesOf(tampered), m_signature),
                qPrintable(QString::number(i)));
        }
        QVERIFY(!verifyRsaPkcs1Sha256(m_modulus, m_exponent, bytesOf(m_message.chopped(1)), m_signature));
        QVERIFY(!verifyRsaPkcs1Sha256(m_modulus, m_exponent, bytesOf(m_message + ' '), m_signature));
        QVERIFY(!verifyRsaPkcs1Sha256(m_modulus, m_exponent, {}, m_signature));
    }

    void rsaRefusesTamperedSignature()
    {
        for (std::size_t i = 0; i < m_signature.size(); i += 17) {
            Bytes tampered = m_signature;
            tampered[i] ^= 0x40;
            QVERIFY2(!verifyRsaPkcs1Sha256(m_modulus, m_exponent, bytesOf(m_message), tampered),
                qPrintable(QString::number(i)));
        }
        Bytes shorter(m_signature.begin() + 1, m_signature.end());
        QVERIFY(!verifyRsaPkcs1Sha256(m_modulus, m_exponent, bytesOf(m_message), shorter));
        QVERIFY(!verifyRsaPkcs1Sha256(m_modulus, m_exponent, bytesOf(m_message), {}));
    }

    void rsaRefusesWrongKey()
    {
        Bytes otherModulus = m_modulus;
        otherModulus[100] ^= 0x01;
        QVERIFY(!verifyRsaPkcs1Sha256(otherModulus, m_exponent, bytesOf(m_message), m_signature));
        QVERIFY(!verifyRsaPkcs1Sha256(m_modulus, Bytes { 0x03 }, bytesOf(m_message), m_signature));
        QVERIFY(!verifyRsaPkcs1Sha256({}, m_exponent, bytesOf(m_message), m_signature));
        QVERIFY(!verifyRsaPkcs1Sha256(m_modulus, {}, bytesOf(m_message), m_signature));
        QVERIFY(!verifyRsaPkcs1Sha256(Bytes(256, 0), m_exponent, bytesOf(m_message), m_signature));
    }

private:
    QTemporaryDir m_dir;
    Bytes m_modulus;
    Bytes m_exponent;
    QByteArray m_message;
    Bytes m_signature;
};

QTEST_GUILESS_MAIN(TestCrypto)
#include "tst_Crypto.moc"
