// The embedded friends panel: who is in a game, who is online, who is not.
// Loaded once per sign-in; a row click asks the owner for a conversation.
#pragma once

#include <QString>
#include <QWidget>

class AvatarFetcher;
class QLabel;
class QVBoxLayout;
class StatsUploader;

class SocialPage : public QWidget {
    Q_OBJECT

public:
    explicit SocialPage(const QString& hubBaseUrl, QWidget* parent = nullptr);

    void setBearerToken(const QString& token);
    void refresh();
    void clearRows();
    QWidget* makeRow(int uid, const QString& name, int avatarId, bool online, bool inGame);

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void dmRequested(const QString& uid, const QString& name);
    void friendManageRequested();

private:
    void buildUi();

    StatsUploader* hub = nullptr;
    AvatarFetcher* avatars = nullptr;
    QString token;
    QLabel* countLabel = nullptr;
    QLabel* hintLabel = nullptr;
    QVBoxLayout* listLayout = nullptr;
    QWidget* listHolder = nullptr;
    int generation = 0;
};
