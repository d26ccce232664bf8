// Invites an online friend to the joined game session: a direct message of
// kind "invite" that the friend's conversation shows as a join button.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QListWidget;
class QListWidgetItem;
class StatsUploader;

class InviteDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int UidRole = 257;

    InviteDialog(const QString& hubBaseUrl, const QString& token, int sessionId, const QString& label,
        QWidget* parent = nullptr);

    void refresh();

private:
    void invite(QListWidgetItem* item);

    QLabel* hintLabel = nullptr;
    QListWidget* friendList = nullptr;
    StatsUploader* hub = nullptr;
    QString token;
    int sessionId = 0;
    QString sessionLabel;
};
