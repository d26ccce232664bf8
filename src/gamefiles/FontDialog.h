// Replacing the game client's four font files with fonts of the file
// server's font library, with a one-time backup of each client file.
#pragma once

#include "gamefiles/FontLibrary.h"

class FontDialog : public FontLibraryDialog {
    Q_OBJECT
public:
    explicit FontDialog(QWidget* parent = nullptr);

    void fetchList();
    void fillCombos();
    QString wowDataFontsDir() const;
    bool wowRunning() const;
    void applySelection() override;
    void restoreDefault() override;
    bool downloadFont(const QString& file, const QString& targetPath);

private:
    // The client's font folder when its fonts may be changed now; otherwise
    // empty, with the reason in the status line.
    QString changeableFontsDir(const QString& gameRunningText);

    QComboBox* m_combos[4] = {};
    QLabel* m_client = nullptr;
};
