// The stuck-character rescue: signs in at the game site's app API, lists the
// account's characters with their online state, asks the server to move the
// chosen one to an inn and follows the request until it ends.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QString>

#include <functional>

class QLabel;
class QLineEdit;
class QListWidget;
class QNetworkAccessManager;
class QPushButton;
class QTimer;
class QWidget;

class StuckRescueDialog : public QDialog {
    Q_OBJECT

public:
    struct CharEntry {
        quint64 guid = 0;
        QString name;
        qint32 level = 0;
        bool online = false;
    };

    using Callback = std::function<void(bool ok, int status, const QByteArray& body)>;

    explicit StuckRescueDialog(QWidget* parent = nullptr);
    ~StuckRescueDialog() override;

    void ensureToken();
    void loginWith(const QString& account, const QString& password);
    void fetchCharacters();
    void beginRescue();
    void pollStatus();
    void stopPolling();
    void showResult(const QString& title, const QString& text);
    void showManualInput(const QString& message);
    void onAuthRejected();
    void armGoBtn();
    static QString reasonText(const QString& reason);
    static QString errText(int status, const QByteArray& body);
    void http(bool post, const QString& path, const QByteArray& body, quint64 charGuid, Callback callback);

    // Shared by every rescue dialog of the run; nothing of it is written to disk.
    inline static QString s_appToken;
    inline static QString s_appTokenAcct;
    inline static qint64 s_cooldownUntil = 0; // seconds since the epoch

    static constexpr int kPollMs = 2500;
    static constexpr int kTransferTimeoutMs = 10000;
    static constexpr qint64 kCooldownSecs = 1800;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void onGoClicked();
    void onStatusReply(bool ok, int status, const QByteArray& body);
    void endWithReason(const QString& title, const QString& reason, const QString& fallback);
    void keepPolling(const QString& waitingText);
    void setStatus(const QString& text);

    QNetworkAccessManager* m_network = nullptr;
    QLabel* m_hint = nullptr;
    QWidget* m_manualRow = nullptr;
    QLineEdit* m_account = nullptr;
    QLineEdit* m_password = nullptr;
    QListWidget* m_list = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_goBtn = nullptr;
    QTimer* m_statusTimer = nullptr;
    qint32 m_pollCount = 0;
    bool m_reloginTried = false;
    QList<CharEntry> m_chars;
    QString m_token;
    QString m_requestId;
    quint64 m_rescueGuid = 0;
    QString m_lastAccount;
    QString m_lastPassword;
};
