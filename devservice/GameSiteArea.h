#pragma once

#include "HttpArea.h"
#include "SignatureVerifier.h"

#include <memory>

#include <QHash>
#include <QJsonArray>
#include <QList>

#include <memory>

class GameSiteCommunity;

// The game site: the secure-configuration download, the public game-account
// API (signature version 1) and the launcher's process and presence reports
// (signature version 2), with accounts, tokens and mailed codes in memory.
//
// State (GET/POST /state/gamesite): "values" (the deployment values, see
// ServiceValues), "secfg_raw" (Base64 of a file served instead of the built
// one; "" serves the built one again), "accounts" ([{account, password,
// email}], added or replaced), "codes" ([{email, code, purpose}], added;
// purpose "register" or "reset"); read-only: "tokens", "processes",
// "presence"; "voice": the voice rooms, characters and avatars (see
// GameSiteVoice); "game_status" (the /api/game-status answer, served as
// given; seeded {online: true, onlineCount: 128}) and "game_notice" (the
// /api/game-notice answer, served as given; seeded with no notice and the
// running launcher version), each replaced whole. The community desks
// (profile, shop, tickets, rescue) add their own keys; see GameSiteCommunity.
class GameSiteVoice;

class GameSiteArea : public HttpArea {
    Q_OBJECT
public:
    explicit GameSiteArea(ServiceCore& core, QObject* parent = nullptr);
    ~GameSiteArea() override;

    QString name() const override { return QStringLiteral("gamesite"); }
    QString defaultAddress() const override;

    QJsonObject state() const override;
    QString setState(const QJsonObject& patch) override;
    void reset() override;

    // The kestal.secfg that /api/secfg hands out.
    QByteArray secfgFile() const;

protected:
    void tamper(const HttpRequest& request, HttpResponse& response, const Knob& knob) override;

private:
    struct Account {
        QString account;
        QString password;
        QString email;
    };
    struct Code {
        QString email;
        QString code;
        QString purpose;
        qint64 sentAt = 0;
    };

    // Wraps a route so that it runs only for a correct signature.
    Route signedRoute(SignatureVerifier::Version version, Route route);
    void seed();

    HttpResponse secfg(const HttpRequest& request);
    HttpResponse login(const HttpRequest& request);
    HttpResponse sendCode(const HttpRequest& request, const QString& purpose);
    HttpResponse registerAccount(const HttpRequest& request);
    HttpResponse resetPassword(const HttpRequest& request);
    HttpResponse changePassword(const HttpRequest& request);
    HttpResponse report(const HttpRequest& request, QJsonArray& into);

    Account* findAccount(const QString& account);
    Account* findByEmail(const QString& email);
    // Consumes the code when it matches.
    bool takeCode(const QString& email, const QString& code, const QString& purpose);

    SignatureVerifier m_verifier;
    QList<Account> m_accounts;
    QHash<QString, QString> m_tokens; // token -> account
    QList<Code> m_codes;
    QByteArray m_secfgRaw;
    QJsonArray m_processes;
    QJsonArray m_presence;
    std::unique_ptr<GameSiteVoice> m_voice;
    QJsonObject m_gameStatus;
    QJsonObject m_gameNotice;
    std::unique_ptr<GameSiteCommunity> m_community;
};
