// The client package manifest: its signature checked against the dev
// manifest key, with signatures made by the openssl program (not our code),
// and the rules on its volumes.
#include "base/Deployment.h"
#include "gamefiles/ClientManifest.h"
#include "support/TestEnv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

QByteArray opensslSign(const QByteArray& text)
{
    QProcess p;
    p.start(u"openssl"_s, { u"dgst"_s, u"-sha256"_s, u"-sign"_s, testenv::devKeyDir() + u"/manifest.key"_s });
    p.write(text);
    p.closeWriteChannel();
    p.waitForFinished(10000);
    return p.readAllStandardOutput();
}

QJsonObject vol(const QString& name, const QString& md5, const QString& url, const QJsonValue& size)
{
    return { { u"name"_s, name }, { u"md5"_s, md5 }, { u"url"_s, url }, { u"size"_s, size } };
}

QString url(const QString& name)
{
    return u"https://127.0.0.11/api/files/client/pkg/"_s + name;
}

// The literal signed text is written by hand in each row, so a misreading of
// the text's rule shows as a refused signature.
QByteArray body(const QJsonArray& vols, const QByteArray& signedText, const QByteArray& signature)
{
    return QJsonDocument(QJsonObject { { u"version"_s, u"7"_s }, { u"vols"_s, vols },
                             { u"signature"_s, QString::fromLatin1(signature.toBase64()) } })
        .toJson();
}

} // namespace

class TestClientManifest : public QObject {
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QJsonArray>("vols");
        QTest::addColumn<QByteArray>("signedText");
        QTest::addColumn<int>("signatureChange"); // 0 as made, -1 a byte less, +1 a byte more, 2 none at all
        QTest::addColumn<int>("verdict");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<qint64>("total");

        const int ok = int(ClientManifest::Verdict::Accepted);
        const int badSig = int(ClientManifest::Verdict::BadSignature);
        const int badVol = int(ClientManifest::Verdict::BadVolume);
        const QJsonArray two { vol(u"a"_s, u"x"_s, url(u"a"_s), 10), vol(u"b"_s, u"y"_s, url(u"b"_s), 20) };
        QTest::newRow("two volumes") << two << "7\na:x\nb:y"_ba << 0 << ok << QStringList { u"a"_s, u"b"_s }
                                     << qint64(30);
        QTest::newRow("no signature") << two << "7\na:x\nb:y"_ba << 2 << badSig << QStringList() << qint64(0);
        QTest::newRow("255 bytes") << two << "7\na:x\nb:y"_ba << -1 << badSig << QStringList() << qint64(0);
        QTest::newRow("257 bytes") << two << "7\na:x\nb:y"_ba << 1 << badSig << QStringList() << qint64(0);
        QTest::newRow("line feed at the end") << two << "7\na:x\nb:y\n"_ba << 0 << badSig << QStringList() << qint64(0);
        QTest::newRow("empty url skipped, still signed")
            << QJsonArray { vol(u"a"_s, u"x"_s, QString(), 10), vol(u"b"_s, u"y"_s, url(u"b"_s), 20) }
            << "7\na:x\nb:y"_ba << 0 << ok << QStringList { u"b"_s } << qint64(20);
        QTest::newRow("size as digits, size 0 skipped")
            << QJsonArray { vol(u"a"_s, u"x"_s, url(u"a"_s), u"3221225473"_s), vol(u"b"_s, u"y"_s, url(u"b"_s), 0) }
            << "7\na:x\nb:y"_ba << 0 << ok << QStringList { u"a"_s } << qint64(3221225473LL);
        // A size or a name with anything after it, a line feed included, is none.
        QTest::newRow("size with a line feed, skipped")
            << QJsonArray { vol(u"a"_s, u"x"_s, url(u"a"_s), u"10\n"_s), vol(u"b"_s, u"y"_s, url(u"b"_s), 20) }
            << "7\na:x\nb:y"_ba << 0 << ok << QStringList { u"b"_s } << qint64(20);
        const QStringList badNames { u".hidden"_s, u"a..b"_s, u"a/b"_s, u"..%2Fx"_s, QString(65, u'a'), u"a\n"_s };
        for (const QString& name : badNames) {
            QTest::addRow("name %s", qPrintable(name.left(12)))
                << QJsonArray { vol(name, u"x"_s, url(u"a"_s), 10) } << ("7\n" + name.toUtf8() + ":x") << 0 << badVol
                << QStringList() << qint64(0);
        }
        const QStringList badUrls { u"https://127.0.0.11:8443/a"_s, u"http://127.0.0.11/a"_s,
            u"https://elsewhere.invalid/a"_s };
        for (const QString& u : badUrls) {
            QTest::addRow("url %s", qPrintable(u)) << QJsonArray { vol(u"a"_s, u"x"_s, u, 10) } << "7\na:x"_ba << 0
                                                   << badVol << QStringList() << qint64(0);
        }
    }

    void parse()
    {
        QFETCH(QJsonArray, vols);
        QFETCH(QByteArray, signedText);
        QFETCH(int, signatureChange);
        QFETCH(int, verdict);
        QFETCH(QStringList, names);
        QFETCH(qint64, total);

        QByteArray signature = opensslSign(signedText);
        QCOMPARE(signature.size(), 256);
        if (signatureChange == -1)
            signature.chop(1);
        else if (signatureChange == 1)
            signature.append('\0');
        QByteArray document = body(vols, signedText, signature);
        if (signatureChange == 2) {
            QJsonObject o = QJsonDocument::fromJson(document).object();
            o.remove(u"signature"_s);
            document = QJsonDocument(o).toJson();
        }
        const ClientManifest m = ClientManifest::parse(document, Deployment::current().manifestRsaModulus);
        QCOMPARE(int(m.verdict), verdict);
        QStringList got;
        for (const ClientVolume& v : m.vols)
            got << v.name;
        QCOMPARE(got, names);
        QCOMPARE(m.totalBytes, total);
    }
};

QTEST_GUILESS_MAIN(TestClientManifest)
#include "tst_ClientManifest.moc"
