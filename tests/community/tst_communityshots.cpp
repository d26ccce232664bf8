// The community tabs of the real launcher in its screenshot mode, against the
// dev service at its own addresses: home with the announcements (list and one
// detail), the shop's two sub-tabs and the support tab.
#include "support/DevService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

class TestCommunityShots : public QObject {
    Q_OBJECT

    QTemporaryDir m_appDir;
    QString m_launcher;
    std::unique_ptr<DevService> m_svc;

    static int distinctColours(const QImage& image)
    {
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 3) {
            for (int x = 0; x < image.width(); x += 3)
                colours.insert(image.pixel(x, y));
        }
        return colours.size();
    }

    int requestsTo(const QString& area, const QString& path)
    {
        int n = 0;
        for (const QJsonValue& v : m_svc->received(area))
            n += v.toObject().value(u"path"_s).toString() == path ? 1 : 0;
        return n;
    }

private slots:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet("KESTAL_ISOLATED"))
            QSKIP("binds the dev addresses on port 443; runs through support/isolate");
        const QString built = qEnvironmentVariable("KESTAL_LAUNCHER");
        QVERIFY2(QFile::exists(built), "KESTAL_LAUNCHER must name the built launcher");
        QVERIFY(m_appDir.isValid());
        m_launcher = m_appDir.filePath(u"Kestal"_s);
        QVERIFY(QFile::copy(built, m_launcher));
        QVERIFY(QFile::setPermissions(m_launcher, QFile::permissions(built)));
        m_svc = std::make_unique<DevService>(QStringList { u"--areas"_s, u"gamesite,productsite"_s });
        QVERIFY2(m_svc->isReady(), qPrintable(m_svc->error()));
    }

    void shot_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("env"); // NAME=value
        QTest::newRow("home") << u"home"_s << 0 << QString();
        QTest::newRow("home detail") << u"home_detail"_s << 0 << u"VANTOR_SHOT_ANN_DETAIL=12"_s;
        QTest::newRow("shop items") << u"shop_items"_s << 3 << u"VANTOR_SHOP_SUBTAB=0"_s;
        QTest::newRow("shop services") << u"shop_services"_s << 3 << u"VANTOR_SHOP_SUBTAB=1"_s;
        QTest::newRow("support") << u"support"_s << 4 << QString();
    }

    void shot()
    {
        QFETCH(QString, name);
        QFETCH(int, tab);
        QFETCH(QString, env);
        const QString out = m_appDir.filePath(name + u".png"_s);
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        // The shot is taken after a fixed delay: long enough for the page's
        // first requests on a loaded machine too.
        e.insert(u"VANTOR_SHOT_MS"_s, u"3000"_s);
        e.remove(u"VANTOR_AUTOGAME"_s);
        e.remove(u"VANTOR_SHOP_SUBTAB"_s);
        e.remove(u"VANTOR_SHOT_ANN_DETAIL"_s);
        if (!env.isEmpty())
            e.insert(env.section(u'=', 0, 0), env.section(u'=', 1));
        const int announcementsBefore = requestsTo(u"productsite"_s, u"/api/game-announcements"_s);
        QProcess p;
        p.setProcessEnvironment(e);
        p.setWorkingDirectory(m_appDir.path());
        p.start(m_launcher, { u"--shot"_s, out, u"--tab"_s, QString::number(tab) });
        QVERIFY(p.waitForStarted(5000));
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        QImage image(out);
        QVERIFY2(!image.isNull(), "no PNG was written");
        QVERIFY(distinctColours(image) > 24);
        // A request sent just before the launcher ended may reach the dev
        // service's record a moment after the exit.
        QTRY_VERIFY_WITH_TIMEOUT(
            requestsTo(u"productsite"_s, u"/api/game-announcements"_s) > announcementsBefore, 10000);
        if (tab == 3)
            QTRY_VERIFY_WITH_TIMEOUT(requestsTo(u"gamesite"_s, u"/api/shop/items"_s) > 0, 10000);
        if (name == u"home_detail"_s)
            QTRY_VERIFY_WITH_TIMEOUT(requestsTo(u"productsite"_s, u"/pictures/banner.png"_s) > 0, 10000);
        const QString keep = qEnvironmentVariable("KESTAL_KEEP_SHOTS");
        if (!keep.isEmpty()) {
            QDir().mkpath(keep);
            QFile::remove(QDir(keep).filePath(name + u".png"_s));
            QFile::copy(out, QDir(keep).filePath(name + u".png"_s));
        }
    }
};

QTEST_GUILESS_MAIN(TestCommunityShots)
#include "tst_communityshots.moc"
