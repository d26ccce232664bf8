// The friend manager: friends, requests received and sent, a nickname
// search, and the actions on the selected row. Joining a friend's game and
// opening a conversation are the main window's; this window only asks.
#pragma once

#include "widgets/ListRows.h"

#include <QDialog>
#include <QJsonObject>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class StatsUploader;

class FriendWindow : public QDialog {
    Q_OBJECT

public:
    // Item data roles of the list rows.
    static constexpr int KindRole = 256;
    static constexpr int UidRole = 257;
    static constexpr int SessionRole = 258;
    static constexpr int NameRole = 259;
    enum RowKind { FriendRow = 0, RequestInRow = 1, RequestOutRow = 2, SearchHitRow = 3 };

    FriendWindow(const QString& hubBaseUrl, const QString& token, QWidget* parent = nullptr);

    void refresh();
    QString uidOf(QListWidgetItem* item) const;
    void renderCard(const QJsonObject& profile);

signals:
    void joinRequested(int sessionId);
    void dmRequested(const QString& uid, const QString& name);

private slots:
    void onSearch();
    void onRowChanged();
    void onAct();
    void onDouble(QListWidgetItem* item);

private:
    void applyLists(listrows::Made rows);

    StatsUploader* hub = nullptr;
    QString token;
    listrows::Maker<std::optional<listrows::Made>> making;
    QLineEdit* searchField = nullptr;
    QListWidget* list = nullptr;
    QLabel* cardLabel = nullptr;
    QPushButton* cardButton = nullptr;
    QPushButton* acceptButton = nullptr;
    QPushButton* rejectButton = nullptr;
    QPushButton* deleteButton = nullptr;
    QPushButton* joinButton = nullptr;
    QPushButton* messageButton = nullptr;
    // The rows the last list brought: a reload empties the list first.
    int shownRows = 0;
};
