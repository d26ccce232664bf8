// The first window: signs a game account in, or registers a new one with a
// mail verification code.
#pragma once

#include "gameaccess/FramelessDialog.h"
#include "gameaccess/KestalAuth.h"

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTimer;
class SpinnerLabel;

class GateDialog : public FramelessDialog {
    Q_OBJECT

public:
    static constexpr QSize kSize { 460, 700 };

    // Whether construction may sign in by itself with a saved password.
    enum class AutoLogin { IfSaved, Never };

    // `autoLogin` Never: the screenshot and automation faces, which must not
    // sign a saved account in behind the account they enter as.
    explicit GateDialog(QWidget* parent = nullptr, AutoLogin autoLogin = AutoLogin::IfSaved);

    // Reloads the fields from the settings before the dialog is shown again
    // after a logout; starts no login.
    void resetForRelogin();

    // Whether a sign-in (the player's or the automatic one) awaits its answer.
    bool isSigningIn() const { return m_signingIn; }

signals:
    void succeeded(const QString& account, const QString& token);
    // A sign-in went out. The automatic one goes out from the constructor,
    // before anyone can listen: isSigningIn() tells of it.
    void signInStarted();

public slots:
    void doLogin();
    void doRegister();
    void doSendCode();

private:
    QWidget* buildLoginView();
    QWidget* buildRegisterView();
    void switchView(int index);
    void setStatus(const QString& text, bool error, bool busy);
    void setBusy(bool busy);
    void countdownTick();
    void migrateStoredPassword();
    void startAutoLogin();

    KestalAuth m_auth;
    QStackedWidget* m_views = nullptr;
    QLineEdit* m_loginAccount = nullptr;
    QLineEdit* m_loginPassword = nullptr;
    QAction* m_visibility = nullptr;
    QCheckBox* m_remember = nullptr;
    QCheckBox* m_automatic = nullptr;
    QPushButton* m_loginButton = nullptr;
    QLineEdit* m_regAccount = nullptr;
    QLineEdit* m_regPassword = nullptr;
    QLineEdit* m_regPassword2 = nullptr;
    QLineEdit* m_mailNumber = nullptr;
    QLineEdit* m_code = nullptr;
    QPushButton* m_registerButton = nullptr;
    QPushButton* m_sendCodeButton = nullptr;
    SpinnerLabel* m_spinner = nullptr;
    QLabel* m_status = nullptr;
    QTimer* m_countdownTimer = nullptr;
    int m_countdown = 0;
    bool m_signingIn = false;
};
