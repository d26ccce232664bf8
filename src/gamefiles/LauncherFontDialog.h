// Giving the launcher's own interface a font of the file server's font
// library; start-up applies the saved one again.
#pragma once

#include "gamefiles/FontDialog.h"

class LauncherFontDialog : public QDialog {
    Q_OBJECT
public:
    explicit LauncherFontDialog(QWidget* parent = nullptr);
    ~LauncherFontDialog() override;

    void fetchList();
    void applySelection();
    void restoreDefault();
    bool downloadFont(const QString& file, const QString& path);

    void reject() override;

    // The application-font id this dialog registered last; -1 for none.
    static int s_curAppFontId;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QNetworkAccessManager* network();

    QList<FontListEntry> m_entries;
    QComboBox* m_list = nullptr;
    QLabel* m_status = nullptr;
    QNetworkAccessManager* m_network = nullptr;
    bool m_busy = false;
};
