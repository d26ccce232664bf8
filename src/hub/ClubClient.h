// The hub's clubs: the plaza, the user's own club, members and applications,
// and the club actions.
#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QString>

#include <functional>
#include <utility>

class QNetworkAccessManager;
class QNetworkRequest;

// One club of the plaza list.
struct ClubListRow {
    int id = 0;
    QString name;
    int room_number = 0;
    int member_count = 0;
};

// The user's own club; an id below 1 means no club.
struct ClubSummary {
    int id = 0;
    QString name;
    int room_number = 0;
    QString notice;
    int member_count = 0;
    QString my_role;
};

// One member of a club; "owner" in `role` marks its owner.
struct ClubMemberRow {
    int user_id = 0;
    QString name;
    QString role;
    QString joined_at;
};

class ClubClient : public QObject {
    Q_OBJECT

public:
    using PlainCallback = std::function<void(bool ok, const QString& message)>;
    using PendingList = QList<std::pair<int, QString>>;

    ClubClient(const QString& baseUrl, QObject* parent = nullptr);

private:
    QString baseUrl;

public:
    // The hub Bearer token, written by the owner; empty sends none.
    QString token;

    // Callbacks run once, later, on the GUI thread; ok only on HTTP 200.
    // Names and notices go as passed: trimming and length are the caller's.
    void list(const QString& query,
        std::function<void(bool ok, const QList<ClubListRow>& rows, const QString& message)> callback);
    void my(std::function<void(bool ok, const ClubSummary& club, const QString& message)> callback);
    void members(int clubId,
        std::function<void(
            bool ok, const QList<ClubMemberRow>& members, const PendingList& pending, const QString& message)>
            callback);
    void create(const QString& name, PlainCallback callback);
    // state "pending": the owner has to approve.
    void join(int clubId, std::function<void(bool ok, const QString& state, const QString& message)> callback);
    void leave(int clubId, PlainCallback callback);
    void dissolve(int clubId, PlainCallback callback);
    void accept(int clubId, int userId, PlainCallback callback);
    void reject(int clubId, int userId, PlainCallback callback);
    void transfer(int clubId, int userId, PlainCallback callback);
    // An empty notice removes the club's notice.
    void setNotice(int clubId, const QString& notice, PlainCallback callback);

    // Reading of the 200 replies: rows without a name, and members or
    // applications with a user id below 1, are not delivered.
    static QList<ClubListRow> readList(const QByteArray& body);
    static ClubSummary readSummary(const QByteArray& body);
    static QList<ClubMemberRow> readMembers(const QByteArray& body);
    static PendingList readPending(const QByteArray& body);
    static QString readJoinState(const QByteArray& body);

private:
    QNetworkRequest authorizedRequest(const QUrl& url) const;
    void send(const QNetworkRequest& request, const QByteArray& verb, const QByteArray& body,
        const std::function<void(int status, const QByteArray& body)>& handler);
    QString mapError(int status, const QByteArray& body) const;
    void plain(const QUrl& url, const QByteArray& verb, const QByteArray& body, PlainCallback callback);

    QNetworkAccessManager* manager;
};
