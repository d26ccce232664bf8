// The home tab: the game bar that starts the game, and below it the product
// site's announcements.
#pragma once

#include <QWidget>

class QLineEdit;
class QPushButton;
class QTimer;

class AnnouncePage : public QWidget {
    Q_OBJECT

public:
    explicit AnnouncePage(QWidget* parent = nullptr);

private:
    void buildAnnouncementArea();

    void onEnterClicked();
    void onEnterFailed(const QString& reason);
    void onWaitTick();
    void chooseGameFolder();
    void offerClientHelp(const QString& reason);

    QPushButton* enterButton = nullptr;
    QLineEdit* pathEdit = nullptr;
    QPushButton* browseButton = nullptr;
    // Waits out a running file sync after a refused enter; never enters by
    // itself, it only puts the caption back.
    QTimer* waitTimer = nullptr;
};
