// The hub login page, page 0 of the main window's stack: sign-in and
// registration of the hub account, and the automatic sign-in with a saved token.
#pragma once

#include <QString>
#include <QWidget>

class AuthClient;
class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class SpinnerLabel;

class LoginPage : public QWidget {
    Q_OBJECT

public:
    // Now: the page is built by the constructor. WhenShown: it is built when
    // it first comes on screen or an operation below reaches it; the fields
    // still start with what the settings held at construction.
    enum class Build { Now, WhenShown };
    explicit LoginPage(AuthClient* client, QWidget* parent = nullptr, Build build = Build::Now);
    bool isBuiltForTest() const { return built; }

    void submitLogin();
    void submitRegister();
    void switchView(int index);
    void startAutoLogin(const QString& token);
    void showExpiredNotice();

signals:
    void authSucceeded(const QString& token, const QString& userName, const QString& nickname, int avatarId, int tier,
        int publicId, bool avatarCustom);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ensureBuilt();
    void buildUi();
    QWidget* buildLoginView();
    QWidget* buildRegisterView();
    void setBusy(bool busy);
    void setStatus(const QString& text, bool err);
    void succeed(const QString& token, const QString& userName, const QString& nickname, int avatarId, int tier,
        int publicId, bool avatarCustom, bool remember);

    AuthClient* authClient = nullptr;
    bool built = false;
    QString initialUser;
    bool initialRemember = false;
    QStackedWidget* views = nullptr;
    QWidget* statusRow = nullptr;
    SpinnerLabel* spinner = nullptr;
    QLabel* hintLabel = nullptr;
    QPushButton* retryButton = nullptr;
    QLabel* footerText = nullptr;
    QLineEdit* userEdit = nullptr;
    QLineEdit* passEdit = nullptr;
    QAction* passToggle = nullptr;
    QCheckBox* rememberCheck = nullptr;
    QPushButton* loginButton = nullptr;
    QLineEdit* regUserEdit = nullptr;
    QLineEdit* regPassEdit = nullptr;
    QLineEdit* regPass2Edit = nullptr;
    QLineEdit* regNickEdit = nullptr;
    QPushButton* registerButton = nullptr;
    int requestSerial = 0;
    bool requestBusy = false;
    QString autoLoginToken;
};
