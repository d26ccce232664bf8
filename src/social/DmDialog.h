// Direct messages with one friend. Not built yet: the dialog exists so the
// main window can hold, close and delete it.
#pragma once

#include <QDialog>
#include <QString>

class DmDialog : public QDialog {
    Q_OBJECT

public:
    DmDialog(
        const QString& baseUrl, const QString& token, int friendId, const QString& name, QWidget* parent = nullptr);

signals:
    void joinRequested(int sessionId);
    void giftRequested(int userId, const QString& name);

private:
    QString m_baseUrl;
    QString m_token;
    int m_friendId = 0;
    QString m_name;
};
