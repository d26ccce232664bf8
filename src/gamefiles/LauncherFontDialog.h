// Giving the launcher's own interface a font of the file server's font
// library; start-up applies the saved one again.
#pragma once

#include "gamefiles/FontLibrary.h"

class LauncherFontDialog : public FontLibraryDialog {
    Q_OBJECT
public:
    explicit LauncherFontDialog(QWidget* parent = nullptr);

    void fetchList();
    void applySelection() override;
    void restoreDefault() override;
    bool downloadFont(const QString& file, const QString& path);

    // The application-font id this dialog registered last; -1 for none.
    static int s_curAppFontId;

private:
    QComboBox* m_list = nullptr;
};
