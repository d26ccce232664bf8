// Small helpers shared by the tests of the two game-account dialogs: finding
// their widgets, reading the saved settings, the themed look and screenshots.
#pragma once

#include "base/AppConfig.h"
#include "base/Deployment.h"
#include "support/DevService.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTest>

namespace probe {

inline QLineEdit* edit(QWidget* in, const QString& placeholder)
{
    const auto edits = in->findChildren<QLineEdit*>();
    for (QLineEdit* e : edits) {
        if (e->placeholderText() == placeholder)
            return e;
    }
    return nullptr;
}

inline QPushButton* button(QWidget* in, const QString& text)
{
    const auto buttons = in->findChildren<QPushButton*>();
    for (QPushButton* b : buttons) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// The send-code button while its countdown runs ("60s" down to "1s"). Tests
// run the countdown fast, so a loaded machine can be past "60s" at the first
// look.
inline QPushButton* countingDown(QWidget* in)
{
    static const QRegularExpression seconds(QStringLiteral("^[1-9][0-9]?s$"));
    const auto buttons = in->findChildren<QPushButton*>();
    for (QPushButton* b : buttons) {
        if (seconds.match(b->text()).hasMatch())
            return b;
    }
    return nullptr;
}

inline QLabel* status(QWidget* in)
{
    return in->findChild<QLabel*>(QStringLiteral("lobbyStatusText"));
}

inline bool statusIsError(QWidget* in)
{
    return status(in)->property("err").toBool();
}

inline QSettings store()
{
    return testenv::userSettings();
}

inline void pointGameSiteAt(const QString& hostPort)
{
    Deployment d = Deployment::builtIn();
    d.serviceDomain = hostPort;
    Deployment::overrideForTest(d);
}

inline quint16 deadPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    return probe.serverPort();
}

inline int requestsTo(DevService& svc, const QString& path)
{
    int n = 0;
    const QJsonArray received = svc.received(QStringLiteral("gamesite"));
    for (const QJsonValue& v : received)
        n += v.toObject().value(QStringLiteral("path")).toString() == path ? 1 : 0;
    return n;
}

// The last code the service mailed to `email`.
inline QString sentCode(DevService& svc, const QString& email)
{
    QString code;
    const QJsonArray codes = svc.state(QStringLiteral("gamesite")).value(QStringLiteral("codes")).toArray();
    for (const QJsonValue& v : codes) {
        if (v.toObject().value(QStringLiteral("email")).toString() == email)
            code = v.toObject().value(QStringLiteral("code")).toString();
    }
    return code;
}

inline QString mailOf(const QString& number)
{
    return number + QLatin1Char('@') + Deployment::current().mailDomain;
}

inline void shoot(QWidget* w, const QString& name)
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/shots");
    QDir().mkpath(dir);
    QVERIFY(w->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
}

} // namespace probe
