// The add-ons tab: the catalogue as cards with search and category filter,
// install, update, uninstall and clear-all through its own AddonCenter.
#pragma once

#include <QWidget>

class AddonCenter;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;

class AddonPage : public QWidget {
    Q_OBJECT

public:
    explicit AddonPage(QWidget* parent = nullptr);

    AddonCenter* addonCenter() const { return center; }

private:
    void syncGameDir();
    // Warns and is true when there is no client to act on: none chosen, or
    // the chosen one has gone.
    bool warnedNoClient();
    void rebuildCats();
    void refill();
    void doInstall(const QString& id);
    void doUninstall(const QString& id);
    void clearAllAddons();

    AddonCenter* center = nullptr;
    QComboBox* categoryBox = nullptr;
    QLineEdit* searchEdit = nullptr;
    QScrollArea* scrollArea = nullptr;
    QWidget* listHolder = nullptr;
    QPushButton* refreshButton = nullptr;
    QPushButton* clearButton = nullptr;
    QLabel* statusLine = nullptr;
    QProgressBar* progressBar = nullptr;
};
