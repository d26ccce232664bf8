// The friend manager. Not built yet: the window exists so the main window
// can hold, close and delete it.
#pragma once

#include <QDialog>
#include <QString>

class FriendWindow : public QDialog {
    Q_OBJECT

public:
    FriendWindow(const QString& baseUrl, const QString& token, QWidget* parent = nullptr);

signals:
    void joinRequested(int sessionId);
    void dmRequested(const QString& uid, const QString& name);

private:
    QString m_baseUrl;
    QString m_token;
};
