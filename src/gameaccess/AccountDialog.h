// Account management of the signed-in game account: change or reset the
// password, register a further account, log out.
#pragma once

#include "gameaccess/FramelessDialog.h"
#include "gameaccess/KestalAuth.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

class AccountDialog : public FramelessDialog {
    Q_OBJECT

public:
    AccountDialog(const QString& currentAccount, QWidget* parent = nullptr);

    // 0 home, 1 change password, 2 reset password, 3 register.
    void switchPage(int index);

signals:
    void logoutRequested();

private:
    QWidget* buildHomePage();
    QWidget* buildChangePage();
    QWidget* buildResetPage();
    QWidget* buildRegisterPage();
    QWidget* newPage(QVBoxLayout** layout);
    QPushButton* mkBack(QWidget* parent);
    // The code field and its send-code button side by side, as the reset and
    // register pages both have them.
    void addCodeRow(QWidget* page, QVBoxLayout* layout, bool forReset, QLineEdit** code, QPushButton** send);

    void setStatus(const QString& text, bool error);
    void setBusy(bool busy);
    void startCountdown(int& counter, QPushButton* button);
    void countdownTick();
    QString addressOf(const QLineEdit* mailNumber) const;
    void sendCode(bool forReset);
    void submitChange();
    void submitReset();
    void submitRegister();
    void confirmLogout();

    QString m_currentAccount;
    KestalAuth m_auth;
    QStackedWidget* m_pages = nullptr;
    QLabel* m_status = nullptr;
    QLineEdit* m_changeCurrent = nullptr;
    QLineEdit* m_changeNew = nullptr;
    QLineEdit* m_changeNew2 = nullptr;
    QPushButton* m_changeSubmit = nullptr;
    QLineEdit* m_resetMail = nullptr;
    QLineEdit* m_resetCode = nullptr;
    QLineEdit* m_resetNew = nullptr;
    QPushButton* m_resetSubmit = nullptr;
    QPushButton* m_resetSendCode = nullptr;
    QLineEdit* m_regAccount = nullptr;
    QLineEdit* m_regPassword = nullptr;
    QLineEdit* m_regPassword2 = nullptr;
    QLineEdit* m_regMail = nullptr;
    QLineEdit* m_regCode = nullptr;
    QPushButton* m_regSubmit = nullptr;
    QPushButton* m_regSendCode = nullptr;
    QTimer* m_countdownTimer = nullptr;
    int m_resetCountdown = 0;
    int m_registerCountdown = 0;
};
