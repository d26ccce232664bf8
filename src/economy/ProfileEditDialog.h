// Edits the optional profile fields of a hub account: gender, a birthday that
// is sent only when public, and a one-line signature.
#pragma once

#include <QDialog>
#include <QString>

class AuthClient;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;

class ProfileEditDialog : public QDialog {
    Q_OBJECT

public:
    ProfileEditDialog(AuthClient* auth, const QString& hubToken, QWidget* parent = nullptr);

    void loadCurrent();
    void submit();

signals:
    void extrasSaved();

private:
    AuthClient* auth = nullptr;
    QString token;
    QComboBox* genderBox = nullptr;
    QCheckBox* publicSwitch = nullptr;
    QDateEdit* birthday = nullptr;
    QLineEdit* signature = nullptr;
    QLabel* loadingLine = nullptr;
    QLabel* statusLine = nullptr;
    QPushButton* saveButton = nullptr;
    int generation = 0;
};
