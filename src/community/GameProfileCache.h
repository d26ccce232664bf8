// The process-wide client of the game site's profile API: the signed-in
// account's characters and current character, the top character of any
// account, and the plain request functions other pages use.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QString>

#include "gameaccess/KestalHttp.h"

#include <functional>

class QNetworkAccessManager;

class GameProfileCache : public QObject {
    Q_OBJECT

public:
    struct Char {
        QString name;
        qint32 race = 0;
        qint32 klass = 0; // "class"
        qint32 gender = 0;
        qint32 level = 0;
    };

    struct TopEntry {
        qint64 fetchedAt = 0;
        bool found = false;
        Char character;
    };

    using RequestCallback = std::function<void(bool ok, int status, const QByteArray& body)>;
    using ListCallback = std::function<void(bool ok, const QList<Char>& chars)>;
    using TopCallback = std::function<void(bool found, const Char& character)>;

    static GameProfileCache* instance();

    static void kestalGet(const QString& path, QObject* context, RequestCallback callback);
    // The same, telling why no answer came, for a page that says so.
    static void kestalGetTelling(const QString& path, QObject* context, KestalHttp::FailureCallback callback);
    static void kestalPost(const QString& path, const QByteArray& body, const QByteArray& token, QObject* context,
        RequestCallback callback);

    void setSelfCredentials(const QString& account, const QString& token);
    void fetchSelf(ListCallback callback);
    void fetchTop(const QString& account, TopCallback callback);

    // The characters of the last list, in its order.
    QList<Char> characters() const { return m_chars; }
    bool currentChar(Char& out) const;
    QString currentCharName() const;
    void setCurrentChar(const QString& name);
    static bool containsChar(const QList<Char>& chars, const QString& name);
    static QPixmap racePixmap(int race, int gender);
    void demoInjectCharacters(const QList<Char>& chars);

    QString selfToken() const { return m_token; }
    bool selfFetchFailed() const { return m_selfFetchFailed; }

signals:
    void currentCharChanged(const QString& name);

private:
    explicit GameProfileCache(QObject* parent = nullptr);

    enum class Method { Get, Post };
    void request(Method method, const QString& path, const QByteArray& body, const QByteArray& token, QObject* context,
        KestalHttp::FailureCallback callback);
    void request(Method method, const QString& path, const QByteArray& body, const QByteArray& token, QObject* context,
        RequestCallback callback);
    void onSelfReply(bool ok, int status, const QByteArray& body, qint32 generation);
    const Char* findChar(const QString& name) const;

    QNetworkAccessManager* m_network;
    QString m_account;
    QString m_token;
    QList<Char> m_chars;
    QString m_currentName;
    qint64 m_fetchedAt = 0;
    qint32 m_credentialsGeneration = 0;
    bool m_listInFlight = false;
    QList<ListCallback> m_waiting;
    QHash<QString, TopEntry> m_top;
    QSet<QString> m_topInFlight;
    bool m_selfFetchFailed = false;
};
