// The file server's font library ("/api/files/fonts/"): its list, one font
// fetched whole, and the dialog frame that the client and launcher font
// dialogs share.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QString>

#include <functional>

class Download;
class QComboBox;
class QRegularExpression;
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

// How long a fetch may take: without a body byte (idle) and in all
// (overall), in milliseconds, 0 for no limit; and its largest body.
struct FetchLimits {
    int idleMs = 0;
    int overallMs = 0;
    qint64 maxBytes = -1;
};

// Starts a GET of "/api/files/fonts/" + path on the file server with the
// file key; `done` runs in `context` with the body of a 200 answer, or false.
Download* start(QNetworkAccessManager* network, const QString& path, const FetchLimits& limits, QObject* context,
    std::function<void(bool ok, const QByteArray& body)> done);

// GETs "/api/files/fonts/" + path on the file server with the file key,
// waiting in a local event loop; true with the body of a 200 answer.
bool fetch(QNetworkAccessManager* network, const QString& path, const FetchLimits& limits, QByteArray* body);

// Builds the frameless dialog frame (close button, centred panel that
// scrolls where the dialog is shorter than it) and returns the panel's
// layout.
QVBoxLayout* buildFrame(QDialog* dialog, const QSize& size);

// Makes the dialog tall enough for what it shows at its width (a long client
// path wraps; the theme's controls are taller than the frame assumes), never
// shorter than it was built, nor taller than the primary screen's free area.
void fitHeight(QDialog* dialog);

} // namespace fontlibrary

// A modal dialog that applies fonts of the library: the frame with its title
// and subtitle, the apply and restore buttons over the status line, the
// library list, one font fetched whole, and no closing while it works.
class FontLibraryDialog : public QDialog {
    Q_OBJECT
public:
    ~FontLibraryDialog() override;

    virtual void applySelection() = 0;
    virtual void restoreDefault() = 0;

    void reject() override;

    // Test seam: how long a font download may go without a byte; 0 gives
    // the standard value back.
    static void setFontTimeoutForTest(int idleMs);

protected:
    // Builds the frame, the title and the subtitle; the dialog adds its own
    // controls to form() and then calls finishForm().
    FontLibraryDialog(QWidget* parent, const QSize& size, const QString& title, const QString& subtitle);

    QVBoxLayout* form() const { return m_form; }
    // The two buttons and the status line below the dialog's own controls.
    void finishForm();

    // Loads the library into m_entries; `show` runs only when it has entries,
    // and the status line is cleared after it.
    void loadLibrary(const std::function<void()>& show);
    // One library font, whole; false for a failed transfer or an empty body.
    bool fetchFont(const QString& file, QByteArray* body);

    void closeEvent(QCloseEvent* event) override;

    QList<FontListEntry> m_entries;
    QLabel* m_status = nullptr;
    bool m_busy = false;

private:
    QNetworkAccessManager* network();

    QVBoxLayout* m_form = nullptr;
    QNetworkAccessManager* m_network = nullptr;
};
