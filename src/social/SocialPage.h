// The embedded friends panel: who is in a game, who is online, who is not.
// Loaded once per sign-in; a row click asks the owner for a conversation.
#pragma once

#include "widgets/ListRows.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class AvatarFetcher;
class QLabel;
class QScrollArea;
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
    struct Friend {
        int uid = 0;
        QString name;
        int avatarId = 0;
        bool online = false;
        bool inGame = false;
    };

    // The friends of an answer, in the order shown, and how many are online.
    struct Friends {
        QList<Friend> shown;
        qsizetype online = 0;
    };
    static std::optional<Friends> readFriends(const QByteArray& body);

    void buildUi();
    // Builds the next rows of `friends` when the list shows its end.
    void buildMoreRows();

    StatsUploader* hub = nullptr;
    AvatarFetcher* avatars = nullptr;
    listrows::Maker<std::optional<Friends>> reading;
    QString token;
    QLabel* countLabel = nullptr;
    QLabel* hintLabel = nullptr;
    QVBoxLayout* listLayout = nullptr;
    QWidget* listHolder = nullptr;
    QScrollArea* scroll = nullptr;
    // The friends in the order shown; rows stand for the first `built` of
    // them, and more are made a batch at a time as the list is scrolled down,
    // so thousands of friends cost neither thousands of widgets nor
    // thousands of picture requests.
    QList<Friend> friends;
    qsizetype built = 0;
    int generation = 0;
};
