// The main window's side of the hub clients: a hub sign-in hands the token to
// the private-room client, and leaving signs out at the hub, also while the
// hub leaves other requests unanswered.
#include "HubWorld.h"

#include "base/AppConfig.h"
#include "hub/AuthClient.h"
#include "hub/HubClient.h"
#include "hub/StatsUploader.h"
#include "lan/RoomSession.h"
#include "mainwindow/MainWindow.h"
#include "support/TestEnv.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

class tst_HubSignOut : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        qunsetenv("VANTOR_SHOT_MS");
        qunsetenv("VANTOR_AUTOGAME");
        QVERIFY(AppConfig::setAppDirForTest(m_app.path()));
        m_hub = std::make_unique<HubWorld>();
        QVERIFY2(m_hub->isReady(), qPrintable(m_hub->error()));
    }

    void cleanup() { m_hub->reset(); }

    void teardownSignsOutAtTheHub_data()
    {
        QTest::addColumn<int>("stalled");
        QTest::newRow("quiet hub") << 0;
        // A busy hub leaves six requests of other clients unanswered: the
        // sign-out still reaches it at once instead of waiting behind them
        // until its own transfer limit runs out.
        QTest::newRow("six requests stalled") << 6;
    }

    void teardownSignsOutAtTheHub()
    {
        QFETCH(int, stalled);
        QString user;
        const QString token = m_hub->signUp(&user);
        QVERIFY(!token.isEmpty());
        AppConfig config = AppConfig::load();
        config.hubBaseUrl = m_hub->base();
        MainWindow window(config);
        HubClient* rooms = window.roomSessionForTest()->hubClient();
        QVERIFY(rooms->token.isEmpty());

        window.onAuthSucceeded(token, user, u"昵称"_s, 1, 0, 100001, false);
        QCOMPARE(rooms->token, token);

        auto others = std::make_unique<QObject>();
        if (stalled > 0) {
            QVERIFY(m_hub->knob({ { u"action"_s, u"hang"_s }, { u"path"_s, u"/api/busy"_s }, { u"count"_s, -1 } }));
            for (int i = 0; i < stalled; ++i)
                (new StatsUploader(m_hub->base(), others.get()))
                    ->getJson(u"/api/busy"_s, token, [](bool, int, const QJsonDocument&) {});
            QTRY_COMPARE_WITH_TIMEOUT(m_hub->requests(u"/api/busy"_s).size(), stalled, kHubWaitMs);
        }

        const qint64 leftAt = QDateTime::currentMSecsSinceEpoch();
        window.teardownForRelogin();
        QVERIFY(rooms->token.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(m_hub->requests(u"/api/auth/logout"_s, u"POST"_s).size(), 1, kHubWaitMs);
        const QJsonObject sent = m_hub->last(u"/api/auth/logout"_s);
        QCOMPARE(sent.value(u"headers"_s).toObject().value(u"authorization"_s).toString(), u"Bearer "_s + token);
        const qint64 tookMs = sent.value(u"time"_s).toInteger() - leftAt;
        QVERIFY2(tookMs < 1000, qPrintable(QString::number(tookMs)));
        others.reset();

        // The hub has forgotten the token.
        AuthClient auth(m_hub->base());
        int status = -1;
        auth.verifyToken(token, [&](bool, int s, const AuthClient::AuthResult&, const QString&) { status = s; });
        QTRY_COMPARE_WITH_TIMEOUT(status, 401, kHubWaitMs);
    }

    void gameAccountTeardownSendsNoSignOut()
    {
        AppConfig config = AppConfig::load();
        config.hubBaseUrl = m_hub->base();
        MainWindow window(config);
        window.enterAsKestal(u"auto-probe"_s);
        window.teardownForRelogin();
        QTest::qWait(500);
        QCOMPARE(m_hub->requests(u"/api/auth/logout"_s).size(), 0);
    }

private:
    testenv::TempFolder m_app;
    std::unique_ptr<HubWorld> m_hub;
};

QTEST_MAIN(tst_HubSignOut)
#include "tst_HubSignOut.moc"
