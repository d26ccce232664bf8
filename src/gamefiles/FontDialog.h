// Replacing the game client's four font files with fonts of the file
// server's font library, with a one-time backup of each client file.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QString>

#include <functional>

class Download;
class QComboBox;
class QRegularExpression;
class QFrame;
class QLabel;
class QNetworkAccessManager;
class QVBoxLayout;

struct FontListEntry {
    QString name;
    QString file;
};

namespace fontlibrary {

// The entries of a fonts.json body whose file name is a plain ".ttf" name;
// anything but a JSON array gives none.
QList<FontListEntry> parse(const QByteArray& body, const QRegularExpression& safeName);

// Starts a GET of "/api/files/fonts/" + path on the file server with the
// file key; `done` runs in `context` with the body of a 200 answer, or false.
Download* start(QNetworkAccessManager* network, const QString& path, int timeoutMs, qint64 maxBytes, QObject* context,
    std::function<void(bool ok, const QByteArray& body)> done);

// GETs "/api/files/fonts/" + path on the file server with the file key,
// waiting in a local event loop; true with the body of a 200 answer.
bool fetch(QNetworkAccessManager* network, const QString& path, int timeoutMs, qint64 maxBytes, QByteArray* body);

// Builds the frameless dialog frame (close button, centred panel) and
// returns the panel's layout.
QVBoxLayout* buildFrame(QDialog* dialog, const QSize& size);

// Makes the dialog tall enough for what it shows at its width (a long client
// path wraps; the theme's controls are taller than the frame assumes), never
// shorter than it was built.
void fitHeight(QDialog* dialog);

} // namespace fontlibrary

class FontDialog : public QDialog {
    Q_OBJECT
public:
    explicit FontDialog(QWidget* parent = nullptr);
    ~FontDialog() override;

    void fetchList();
    void fillCombos();
    QString wowDataFontsDir() const;
    bool wowRunning() const;
    void applySelection();
    void restoreDefault();
    bool downloadFont(const QString& file, const QString& targetPath);

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QNetworkAccessManager* network();

    QList<FontListEntry> m_entries;
    QComboBox* m_combos[4] = {};
    QLabel* m_status = nullptr;
    QLabel* m_client = nullptr;
    QNetworkAccessManager* m_network = nullptr;
    bool m_busy = false;
};
