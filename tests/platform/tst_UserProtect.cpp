#include "platform/UserProtect.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

#include <sys/stat.h>

using namespace kestal::platform;

namespace {

Bytes bytesOf(const QByteArray& a)
{
    return Bytes(a.begin(), a.end());
}

QString keyFileUnder(const QString& config)
{
    return config + QStringLiteral("/Kestal/protect.key");
}

// Points the backend at another user's config folder for the scope's life.
class ConfigFolder {
public:
    explicit ConfigFolder(const QString& path)
        : m_old(qgetenv("XDG_CONFIG_HOME"))
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(path));
    }
    ~ConfigFolder() { qputenv("XDG_CONFIG_HOME", m_old); }

private:
    QByteArray m_old;
};

} // namespace

class TestUserProtect : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        m_config = qEnvironmentVariable("XDG_CONFIG_HOME");
        QVERIFY(!m_config.isEmpty());
    }

    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<QByteArray>("description");
        QTest::newRow("password") << QByteArray("hunter2") << QByteArray("gate_pass");
        QTest::newRow("empty plain") << QByteArray() << QByteArray("x");
        QTest::newRow("empty description") << QByteArray("secret") << QByteArray();
        QTest::newRow("chinese") << QStringLiteral("密码123").toUtf8() << QStringLiteral("登录密码").toUtf8();
        QTest::newRow("binary 4 KiB") << QByteArray(4096, '\0') + QByteArray(4096, '\xff') << QByteArray("big");
    }

    void roundTrip()
    {
        QFETCH(QByteArray, plain);
        QFETCH(QByteArray, description);
        const auto blob = protectForUser(bytesOf(plain), description.toStdString());
        QVERIFY(blob.has_value());
        QVERIFY(blob->size() > static_cast<std::size_t>(plain.size()));
        // The plain text does not stand in the blob as it is.
        if (plain.size() >= 6) {
            const QByteArray b(reinterpret_cast<const char*>(blob->data()), qsizetype(blob->size()));
            QVERIFY(!b.contains(plain));
        }
        const auto back = unprotectForUser(*blob);
        QVERIFY(back.has_value());
        QCOMPARE(*back, bytesOf(plain));
    }

    void keyFileIsPrivate()
    {
        QVERIFY(protectForUser(asBytes("x"), "d").has_value());
        const QFileInfo key(keyFileUnder(m_config));
        QVERIFY(key.exists());
        QCOMPARE(key.size(), 32);
        struct stat st { };
        QCOMPARE(::stat(QFile::encodeName(key.filePath()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        // No temporary files are left beside it.
        QCOMPARE(QDir(key.absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }

    void freshNonceEachTime()
    {
        const auto a = protectForUser(asBytes("same"), "d");
        const auto b = protectForUser(asBytes("same"), "d");
        QVERIFY(a && b);
        QVERIFY(*a != *b);
    }

    void everyFlippedByteRefused()
    {
        const auto blob = protectForUser(asBytes("the password"), "gate_pass");
        QVERIFY(blob.has_value());
        for (std::size_t i = 0; i < blob->size(); ++i) {
            for (std::uint8_t mask : { std::uint8_t(0x01), std::uint8_t(0x80), std::uint8_t(0xff) }) {
                Bytes damaged = *blob;
                damaged[i] ^= mask;
                if (unprotectForUser(damaged).has_value())
                    QFAIL(qPrintable(QStringLiteral("byte %1 xor %2 accepted").arg(i).arg(mask)));
            }
        }
    }

    void truncatedOrExtendedRefused()
    {
        const auto blob = protectForUser(asBytes("the password"), "gate_pass");
        QVERIFY(blob.has_value());
        for (std::size_t n = 0; n < blob->size(); ++n)
            QVERIFY2(!unprotectForUser(ByteView(blob->data(), n)).has_value(), qPrintable(QString::number(n)));
        Bytes longer = *blob;
        longer.push_back(0);
        QVERIFY(!unprotectForUser(longer).has_value());
    }

    void anotherUsersBlobRefused()
    {
        const auto mine = protectForUser(asBytes("mine"), "d");
        QVERIFY(mine.has_value());
        QTemporaryDir other;
        {
            ConfigFolder as(other.path());
            QVERIFY(!unprotectForUser(*mine).has_value());
            // Unprotecting never makes a key.
            QVERIFY(!QFile::exists(keyFileUnder(other.path())));
            const auto theirs = protectForUser(asBytes("theirs"), "d");
            QVERIFY(theirs.has_value());
            QVERIFY(QFile::exists(keyFileUnder(other.path())));
            QVERIFY(unprotectForUser(*theirs).has_value());
            m_theirs = *theirs;
        }
        QVERIFY(!unprotectForUser(m_theirs).has_value());
        const auto back = unprotectForUser(*mine);
        QVERIFY(back.has_value());
        QCOMPARE(*back, bytesOf("mine"));
    }

    void homeConfigUsedWithoutXdg()
    {
        QTemporaryDir home;
        const QByteArray oldHome = qgetenv("HOME");
        const QByteArray oldXdg = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", QFile::encodeName(home.path()));
        qunsetenv("XDG_CONFIG_HOME");
        const auto blob = protectForUser(asBytes("x"), "d");
        const bool keyThere = QFile::exists(keyFileUnder(home.path() + QStringLiteral("/.config")));
        qputenv("HOME", oldHome);
        qputenv("XDG_CONFIG_HOME", oldXdg);
        QVERIFY(blob.has_value());
        QVERIFY(keyThere);
        QVERIFY(!unprotectForUser(*blob).has_value()); // back under the first user's key
    }

    void damagedKeyFileIsNeverReplaced_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("mode");
        QTest::newRow("short") << QByteArray(16, 'k') << 0600;
        QTest::newRow("empty") << QByteArray() << 0600;
        QTest::newRow("long") << QByteArray(33, 'k') << 0600;
        QTest::newRow("readable by others") << QByteArray(32, 'k') << 0644;
    }

    void damagedKeyFileIsNeverReplaced()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, mode);
        QTemporaryDir config;
        ConfigFolder as(config.path());
        const QString key = keyFileUnder(config.path());
        QVERIFY(QDir().mkpath(QFileInfo(key).absolutePath()));
        {
            QFile f(key);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        QFile::Permissions perms = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
        if (mode & 044)
            perms |= QFile::ReadGroup | QFile::ReadOther;
        QVERIFY(QFile::setPermissions(key, perms));

        QVERIFY(!protectForUser(asBytes("x"), "d").has_value());
        Bytes someBlob(64, 1);
        someBlob[0] = 1;
        QVERIFY(!unprotectForUser(someBlob).has_value());
        QFile f(key);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), content); // left exactly as it was
    }

    void firstUseFromManyThreadsAgreesOnOneKey()
    {
        QTemporaryDir config;
        ConfigFolder as(config.path());
        constexpr int kThreads = 8;
        std::vector<std::optional<Bytes>> blobs(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&blobs, i] { blobs[i] = protectForUser(asBytes("p" + std::to_string(i)), "d"); });
        for (auto& t : threads)
            t.join();
        for (int i = 0; i < kThreads; ++i) {
            QVERIFY(blobs[i].has_value());
            const auto back = unprotectForUser(*blobs[i]);
            QVERIFY2(back.has_value(), qPrintable(QString::number(i)));
            QCOMPARE(*back, bytesOf(QByteArray("p") + QByteArray::number(i)));
        }
        QCOMPARE(QDir(config.path() + QStringLiteral("/Kestal")).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }

private:
    QString m_config;
    Bytes m_theirs;
};

QTEST_GUILESS_MAIN(TestUserProtect)
#include "tst_UserProtect.moc"
