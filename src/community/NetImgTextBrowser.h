// A rich-text viewer of outside markup that fetches the web pictures of its
// content itself and caches them.
//
// The markup is read off the GUI thread (megabytes take seconds) and within
// the bounds of base/MarkupBound.h, then put into the viewer a part at a
// time, one part per turn of the event loop, so each lays out only itself. A
// picture that arrives lays out again only the paragraphs it stands in,
// again one such layout per turn: the document is never read twice for it.
#pragma once

#include <QHash>
#include <QImage>
#include <QNetworkAccessManager>
#include <QSet>
#include <QTextBrowser>
#include <QTextFrame>
#include <QTimer>

#include <memory>

class QTextDocument;
namespace markup {
struct Read;
}

class NetImgTextBrowser : public QTextBrowser {
    Q_OBJECT

public:
    explicit NetImgTextBrowser(QWidget* parent = nullptr);
    ~NetImgTextBrowser() override;

    // Shows `html` in place of what is shown now. Short markup is in the
    // viewer on return; a longer text comes in parts.
    void setCurrentHtml(const QString& html);
    QString currentHtml() const { return m_currentHtml; }

    // Whether the current content is shown as markup; false where it went
    // past the bounds and shows as plain text (or has not come yet).
    bool showsMarkup() const { return m_showsMarkup; }
    // Whether the whole current content is in the viewer.
    bool isComplete() const { return !m_source && !m_reading; }

    static constexpr int kMaxPictureWidth = 640;
    static constexpr int kTransferTimeoutMs = 10000;
    // Markup up to this many characters is read and laid out on the GUI
    // thread at once (a few milliseconds); longer markup is read on a thread
    // of its own and comes in parts.
    static constexpr int kReadHereChars = 16 * 1024;
    // About how many characters one part brings into the viewer.
    static constexpr int kPartChars = 8 * 1024;

signals:
    // The whole current content is in the viewer.
    void contentComplete();

protected:
    QVariant loadResource(int type, const QUrl& name) override;

private:
    static void openWebLink(const QUrl& url);

    void read(bool again);
    void present(markup::Read read, bool again);
    void schedule();
    void step();
    void addPart();
    void notePictures(int from, int to);
    void layOutPictures();
    void arrived(const QString& key, const QImage& picture);

    QNetworkAccessManager m_network;
    QString m_currentHtml;
    QHash<QString, QImage> m_cache;
    QSet<QString> m_pending;

    quint64 m_generation = 0;
    bool m_reading = false;
    bool m_showsMarkup = false;
    // The document read, while its parts go into the viewer.
    std::unique_ptr<QTextDocument> m_source;
    QTextFrame::iterator m_sourceChild;
    int m_sourceAt = 0;
    bool m_afterFrame = false;
    // Where the reader was scrolled when the markup was read again, to come
    // back to once it is whole.
    int m_keepScroll = -1;
    // Where each picture stands in the viewer's document, by address.
    QHash<QString, QList<int>> m_pictureAt;
    // Positions whose paragraphs wait to be laid out again for a picture.
    QList<int> m_toLayOut;
    // Pictures the markup itself asked for while it was read (a table's
    // background): one that arrives has the markup read again.
    QSet<QString> m_readPictures;
    bool m_readAgain = false;
    bool m_partNext = true;
    QTimer m_step;
};
