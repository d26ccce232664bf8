// The clubs page: the user's own club with its members and join
// applications, and the plaza where any club can be found and applied to.
#pragma once

#include "hub/ClubClient.h"

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;

class ClubPage : public QWidget {
    Q_OBJECT

public:
    // Item data roles of the list rows.
    static constexpr int IdRole = 257;
    static constexpr int NameRole = 258;
    static constexpr int OwnerRole = 259;

    explicit ClubPage(const QString& hubBaseUrl, QWidget* parent = nullptr);

    void setBearerToken(const QString& token);
    QString bearerToken() const { return client->token; }
    void refresh();
    void plazaLoad();
    int selectedPlazaId() const;
    void applyMy(const ClubSummary& summary);
    void applyMembers(const QList<ClubMemberRow>& members, const QList<std::pair<int, QString>>& pending);
    void hint(const QString& text);

signals:
    void privateChatRequested(const QString& uid, const QString& name);

private:
    void buildUi();
    // False while a write is out; else marks one as out until its reply.
    bool beginWrite();
    void onCreate();
    void onJoin();
    void onDecide(bool accept);
    void onLeave();
    void onNotice();
    void onTransfer();
    void onDissolve();

    ClubClient* client = nullptr;
    int clubId = 0;
    bool isOwner = false;
    bool busy = false;
    unsigned int generation = 0;

    QWidget* emptyCard = nullptr;
    QLineEdit* nameField = nullptr;
    QPushButton* createButton = nullptr;
    QWidget* myCard = nullptr;
    QLabel* titleLabel = nullptr;
    QLabel* infoLabel = nullptr;
    QLabel* noticeLabel = nullptr;
    QPushButton* refreshButton = nullptr;
    QPushButton* leaveButton = nullptr;
    QPushButton* noticeButton = nullptr;
    QPushButton* transferButton = nullptr;
    QPushButton* dissolveButton = nullptr;
    QTabWidget* tabs = nullptr;
    QListWidget* memberList = nullptr;
    QListWidget* applyList = nullptr;
    QPushButton* acceptButton = nullptr;
    QPushButton* rejectButton = nullptr;
    QLineEdit* searchField = nullptr;
    QPushButton* searchButton = nullptr;
    QPushButton* joinButton = nullptr;
    QListWidget* plazaList = nullptr;
    QLabel* statusLabel = nullptr;
};
