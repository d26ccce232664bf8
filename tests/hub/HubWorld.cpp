#include "HubWorld.h"

#include "hub/AuthClient.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTest>

using namespace Qt::StringLiterals;

HubWorld::HubWorld()
    // The hub area takes several seconds to start in sanitizer builds, more
    // when other tests start theirs at the same time.
    : m_svc(
        std::make_unique<DevService>(QStringList { u"--areas"_s, u"hub"_s, u"--addr"_s, u"hub=127.0.0.1:0"_s }, 60000))
{
    if (m_svc->isReady())
        m_base = m_svc->baseUrl(u"hub"_s).toString();
}

QString HubWorld::deadBase()
{
    QTcpServer probe;
    probe.listen(QHostAddress(u"127.0.0.1"_s), 0);
    return u"https://127.0.0.1:%1"_s.arg(probe.serverPort());
}

QString HubWorld::signUp(QString* userName, QString* password)
{
    // Unique per run and per call, within the hub's user-name rules.
    const QString user = u"t%1x%2"_s.arg(QRandomGenerator::global()->bounded(100000, 999999)).arg(++m_accounts);
    const QString pass = u"pw-%1"_s.arg(user);
    AuthClient client(m_base);
    QString token;
    bool done = false;
    client.registerAccount(
        user, pass, QString(), [&](bool ok, int, const AuthClient::AuthResult& result, const QString&) {
            token = ok ? result.token : QString();
            done = true;
        });
    if (!QTest::qWaitFor([&] { return done; }, kHubWaitMs))
        return QString();
    if (userName)
        *userName = user;
    if (password)
        *password = pass;
    return token;
}

QString HubWorld::signIn(const QString& userName, const QString& password)
{
    AuthClient client(m_base);
    QString token;
    bool done = false;
    client.login(userName, password, [&](bool ok, int, const AuthClient::AuthResult& result, const QString&) {
        token = ok ? result.token : QString();
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, kHubWaitMs))
        return QString();
    return token;
}

bool HubWorld::knob(QJsonObject definition)
{
    definition.insert(u"area"_s, u"hub"_s);
    return m_svc->knob(definition).value(u"ok"_s).toBool();
}

void HubWorld::reset()
{
    m_svc->reset();
}

QJsonArray HubWorld::requests(const QString& path, const QString& method)
{
    QJsonArray found;
    for (const QJsonValue& v : m_svc->received(u"hub"_s)) {
        const QJsonObject r = v.toObject();
        if (r.value(u"path"_s).toString() != path)
            continue;
        if (!method.isEmpty() && r.value(u"method"_s).toString() != method)
            continue;
        found.append(r);
    }
    return found;
}

QJsonObject HubWorld::last(const QString& path, const QString& method)
{
    const QJsonArray all = requests(path, method);
    return all.isEmpty() ? QJsonObject() : all.last().toObject();
}
