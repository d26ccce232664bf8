// The home tab: the game bar that starts the game, and below it the product
// site's announcements.
#pragma once

#include "gameaccess/KestalHttp.h"
#include "gamelink/WowLauncher.h"

#include <QJsonObject>
#include <QList>
#include <QWidget>

class NetImgTextBrowser;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTimer;

class AnnouncePage : public QWidget {
    Q_OBJECT

public:
    explicit AnnouncePage(QWidget* parent = nullptr);

    void refresh();
    void showList();
    void showDetail(int id);
    QString contentToHtml(const QString& content) const;
    // The same on any thread.
    static QString announcementHtml(const QString& content);
    // About how many characters of a plain text's lines one block holds.
    static constexpr qsizetype kLineBlockChars = 1024;

    static constexpr qint64 kRefreshAfterMs = 60000;

    // The wait before the next automatic ask after a request that timed out
    // or found no connection; -1 when none is due.
    int retryWaitMs() const;
    void endRetryWaitForTest();
    // The waits between automatic asks, one per ask; empty restores the
    // program's own.
    static void setRetryDelaysForTest(const QList<int>& delaysMs);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildAnnouncementArea();
    void sendRequest();
    void retryNow();
    void onAnnouncements(bool ok, int status, const QByteArray& body, KestalHttp::Failure why);
    void showAnnouncements(QList<QJsonObject> sorted);

    // The client in the path field, or what to do when the chosen one has gone.
    void showClient(const WowLauncher::Client& client);
    void recheckStoredClient();
    void onEnterClicked();
    void onEnterFailed(const QString& reason);
    void onWaitTick();
    void chooseGameFolder();
    void offerClientHelp(const QString& reason);

    QPushButton* enterButton = nullptr;
    QLineEdit* pathEdit = nullptr;
    QPushButton* browseButton = nullptr;
    // A client was chosen since a game was started from the path field:
    // 再开一个 starts that one, not another copy of the running game.
    bool clientChosen = false;
    // Waits out a running file sync after a refused enter; never enters by
    // itself, it only puts the caption back.
    QTimer* waitTimer = nullptr;

    QLabel* annStatus = nullptr;
    QScrollArea* listArea = nullptr;
    QWidget* listContainer = nullptr;
    QFrame* detailPanel = nullptr;
    QLabel* detailTitle = nullptr;
    QLabel* detailDate = nullptr;
    NetImgTextBrowser* detailView = nullptr;
    QList<QJsonObject> announcements;
    qint64 lastRequestMs = 0;
    // Asks again by itself after a request that timed out or found no
    // connection, a few times with longer waits; a refresh starts anew.
    QTimer* retryTimer = nullptr;
    int retriesDone = 0;
    // The latest reply asked for: an earlier one parsed later is dropped.
    quint64 replyTicket = 0;
};
