#include "community/GameProfileCache.h"

#include "base/BoundedReply.h"
#include "base/Clock.h"
#include "base/Deployment.h"
#include "base/UrlText.h"
#include "gameaccess/KestalHttp.h"
#include "gameaccess/TlsConfig.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr int kProfileTransferTimeoutMs = 10000;
constexpr qint64 kListFreshSecs = 60;
constexpr qint64 kTopFoundSecs = 300;
constexpr qint64 kTopMissSecs = 30;

GameProfileCache::Char readChar(const QJsonObject& o)
{
    GameProfileCache::Char c;
    c.name = o.value(u"name"_s).toString();
    c.race = o.value(u"race"_s).toInt(0);
    c.klass = o.value(u"class"_s).toInt(0);
    c.gender = o.value(u"gender"_s).toInt(0);
    c.level = o.value(u"level"_s).toInt(0);
    return c;
}

} // namespace

GameProfileCache* GameProfileCache::instance()
{
    static GameProfileCache* cache = new GameProfileCache;
    return cache;
}

GameProfileCache::GameProfileCache(QObject* parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{
    m_network->setTransferTimeout(kProfileTransferTimeoutMs);
}

void GameProfileCache::request(Method method, const QString& path, const QByteArray& body, const QByteArray& token,
    QObject* context, RequestCallback callback)
{
    KestalHttp::FailureCallback telling;
    if (callback)
        telling = [callback = std::move(callback)](
                      bool ok, int status, const QByteArray& data, KestalHttp::Failure) { callback(ok, status, data); };
    request(method, path, body, token, context, std::move(telling));
}

void GameProfileCache::request(Method method, const QString& path, const QByteArray& body, const QByteArray& token,
    QObject* context, KestalHttp::FailureCallback callback)
{
    const QUrl url(Deployment::current().gameSiteBaseUrl() + path);
    QPointer<QObject> guard(context ? context : this);
    // Sent once the trust list is there, never waiting for it here: the
    // server status asks 1.5 s after start, while the list is still being
    // built, and waiting held the GUI thread for up to a second.
    TlsConfig::whenReady(this, [this, method, url, body, token, guard, callback = std::move(callback)]() mutable {
        QNetworkRequest request(url);
        request.setTransferTimeout(kProfileTransferTimeoutMs);
        request.setSslConfiguration(TlsConfig::forClients());
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token);
        QNetworkReply* reply;
        if (method == Method::Post) {
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
            reply = m_network->post(request, body);
        } else {
            reply = m_network->get(request);
        }
        KestalHttp::bounded(reply);
        // Connected to the cache, not the context: the reply must be released
        // even when the caller is gone.
        connect(reply, &QNetworkReply::finished, this, [reply, guard, callback = std::move(callback)] {
            reply->deleteLater();
            if (!guard)
                return;
            const QByteArray data = boundedreply::bodyOf(reply);
            // A reply cut off for its size or its time is no answer at all.
            const int status
                = boundedreply::wasCut(reply) ? 0 : reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const bool ok = reply->error() == QNetworkReply::NoError && status != 0 && status < 400;
            if (callback)
                callback(ok, status, data, KestalHttp::failureOf(reply));
        });
    });
}

void GameProfileCache::kestalGet(const QString& path, QObject* context, RequestCallback callback)
{
    instance()->request(Method::Get, path, {}, {}, context, std::move(callback));
}

void GameProfileCache::kestalGetTelling(const QString& path, QObject* context, KestalHttp::FailureCallback callback)
{
    instance()->request(Method::Get, path, {}, {}, context, std::move(callback));
}

void GameProfileCache::kestalPost(
    const QString& path, const QByteArray& body, const QByteArray& token, QObject* context, RequestCallback callback)
{
    instance()->request(Method::Post, path, body, token, context, std::move(callback));
}

void GameProfileCache::setSelfCredentials(const QString& account, const QString& token)
{
    if (account == m_account && token == m_token)
        return;
    m_account = account;
    m_token = token;
    m_chars.clear();
    m_fetchedAt = 0;
    m_currentName.clear();
    ++m_credentialsGeneration;
}

void GameProfileCache::fetchSelf(ListCallback callback)
{
    if (m_account.isEmpty() || m_token.isEmpty()) {
        callback(false, {});
        return;
    }
    if (!m_chars.isEmpty() && Clock::nowSecs() - m_fetchedAt < kListFreshSecs) {
        callback(true, m_chars);
        return;
    }
    m_waiting.append(std::move(callback));
    if (m_listInFlight)
        return;
    m_listInFlight = true;
    m_selfFetchFailed = false;
    const qint32 generation = m_credentialsGeneration;
    // The token also travels in the query (the site reads it there); this
    // URL is never logged.
    request(Method::Get, u"/api/game-profile?token="_s + percentEncoded(m_token), {}, m_token.toUtf8(), this,
        [this, generation](bool ok, int status, const QByteArray& body) { onSelfReply(ok, status, body, generation); });
}

void GameProfileCache::onSelfReply(bool ok, int status, const QByteArray& body, qint32 generation)
{
    m_listInFlight = false;
    if (generation != m_credentialsGeneration) {
        const QList<ListCallback> waiting = std::exchange(m_waiting, {});
        for (const ListCallback& cb : waiting)
            fetchSelf(cb);
        return;
    }
    if (!ok || status != 200) {
        m_selfFetchFailed = true;
    } else {
        const QJsonObject o = QJsonDocument::fromJson(body).object();
        m_selfFetchFailed = false;
        if (o.value(u"success"_s).toBool(false)) {
            QList<Char> list;
            const QJsonArray chars = o.value(u"characters"_s).toArray();
            for (const QJsonValue& v : chars) {
                const Char c = readChar(v.toObject());
                if (!c.name.isEmpty())
                    list.append(c);
            }
            m_chars = list;
            m_fetchedAt = Clock::nowSecs();
            if (m_currentName.isEmpty() || !containsChar(m_chars, m_currentName)) {
                if (!m_chars.isEmpty())
                    setCurrentChar(m_chars.first().name);
            }
        }
    }
    const QList<ListCallback> waiting = std::exchange(m_waiting, {});
    const QList<Char> list = m_chars;
    for (const ListCallback& cb : waiting)
        cb(!list.isEmpty(), list);
}

void GameProfileCache::fetchTop(const QString& account, TopCallback callback)
{
    const QString key = account.trimmed();
    if (key.isEmpty()) {
        callback(false, {});
        return;
    }
    const auto it = m_top.constFind(key);
    if (it != m_top.constEnd()) {
        const qint64 age = Clock::nowSecs() - it->fetchedAt;
        if (it->found && age < kTopFoundSecs) {
            callback(true, it->character);
            return;
        }
        if (!it->found && age < kTopMissSecs) {
            callback(false, {});
            return;
        }
    }
    if (m_topInFlight.contains(key))
        return;
    m_topInFlight.insert(key);
    request(Method::Get, u"/api/game-characters?account="_s + percentEncoded(key), {}, {}, this,
        [this, key, callback = std::move(callback)](bool ok, int status, const QByteArray& body) {
            m_topInFlight.remove(key);
            TopEntry entry;
            entry.fetchedAt = Clock::nowSecs();
            if (ok && status == 200) {
                const QJsonObject o = QJsonDocument::fromJson(body).object();
                if (o.value(u"success"_s).toBool(false)) {
                    entry.character = readChar(o.value(u"top"_s).toObject());
                    entry.found = !entry.character.name.isEmpty();
                }
            }
            m_top.insert(key, entry);
            callback(entry.found, entry.character);
        });
}

const GameProfileCache::Char* GameProfileCache::findChar(const QString& name) const
{
    for (const Char& c : m_chars) {
        if (c.name.compare(name, Qt::CaseInsensitive) == 0)
            return &c;
    }
    return nullptr;
}

bool GameProfileCache::currentChar(Char& out) const
{
    if (m_currentName.isEmpty())
        return false;
    const Char* c = findChar(m_currentName);
    if (!c)
        return false;
    out = *c;
    return true;
}

QString GameProfileCache::currentCharName() const
{
    if (m_currentName.isEmpty())
        return {};
    const Char* c = findChar(m_currentName);
    return c ? c->name : QString();
}

void GameProfileCache::setCurrentChar(const QString& name)
{
    const Char* c = findChar(name);
    if (!c)
        return;
    if (m_currentName == c->name)
        return;
    m_currentName = c->name;
    emit currentCharChanged(m_currentName);
}

bool GameProfileCache::containsChar(const QList<Char>& chars, const QString& name)
{
    return std::any_of(chars.cbegin(), chars.cend(),
        [&name](const Char& c) { return c.name.compare(name, Qt::CaseInsensitive) == 0; });
}

QPixmap GameProfileCache::racePixmap(int race, int gender)
{
    return QPixmap(u":/assets/race/%1_%2.png"_s.arg(race).arg(gender));
}

void GameProfileCache::demoInjectCharacters(const QList<Char>& chars)
{
    if (chars.isEmpty())
        return;
    QList<Char> sorted = chars;
    std::sort(sorted.begin(), sorted.end(), [](const Char& a, const Char& b) { return a.level > b.level; });
    m_chars = sorted;
    m_fetchedAt = Clock::nowSecs();
    m_currentName.clear();
    setCurrentChar(m_chars.first().name);
}
