// A rich-text viewer of outside markup that fetches the web pictures of its
// content itself and keeps those it shows within a budget.
//
// The markup is read off the GUI thread, however short, and within the
// bounds of base/MarkupBound.h, then put into the viewer a part at a time,
// one part per turn of the event loop, each within a budget of characters,
// paragraphs and table cells, so each lays out only itself: a table larger than a part
// comes as bands of its rows, each a table of its own. A picture that
// arrives lays out again only the paragraphs it stands in, and a background
// is set on the tables, cells and paragraphs that name it, again a bounded
// piece per turn: the document is never read twice for either. Pictures not
// in view are let go, least recently shown first, once the viewer's or all
// viewers' pictures pass their budget; the place each took stays as it was,
// and it is fetched again when it comes back into view.
#pragma once

#include <QHash>
#include <QImage>
#include <QNetworkAccessManager>
#include <QSet>
#include <QTextBrowser>
#include <QTextFrame>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QTextDocument;
class QTextTable;
namespace markup {
struct Read;
}

class NetImgTextBrowser : public QTextBrowser {
    Q_OBJECT

public:
    explicit NetImgTextBrowser(QWidget* parent = nullptr);
    ~NetImgTextBrowser() override;

    // Shows `html` in place of what is shown now. The viewer is empty on
    // return; the content comes in parts once it is read.
    void setCurrentHtml(const QString& html);
    // The same for content whose markup `toHtml` makes from `source`: made
    // off the GUI thread too, before it is read.
    void setCurrentContent(const QString& source, std::function<QString(const QString&)> toHtml);
    // Drops the content and every picture it holds (it was closed); a read
    // under way is no longer waited for.
    void clearContent();
    // The markup given to setCurrentHtml(); none for content made by
    // setCurrentContent().
    QString currentHtml() const { return m_currentHtml; }

    // Whether the current content is shown as markup; false where it went
    // past the bounds and shows as plain text (or has not come yet).
    bool showsMarkup() const { return m_showsMarkup; }
    // Whether the whole current content is in the viewer.
    bool isComplete() const { return !m_source && m_waiting.empty() && !m_reading; }

    // The memory the pictures at hand take, in this viewer and in all.
    qint64 heldPictureBytes() const { return m_heldBytes; }
    static qint64 heldPictureBytesOfAll();

    static constexpr int kMaxPictureWidth = 640;
    static constexpr int kTransferTimeoutMs = 10000;
    // About how many characters, and at most how many table cells (counted
    // with those of the tables inside them), one part brings into the
    // viewer; and the most places one turn sets a background on. A part of
    // either lays out in a few milliseconds.
    static constexpr int kPartChars = 8 * 1024;
    static constexpr int kPartCells = 400;
    // And at most how many paragraphs (a cell's count): each costs its own
    // layout, however short.
    static constexpr int kPartBlocks = 96;
    // Pictures asked for in one turn.
    static constexpr int kRequestsPerTurn = 16;
    // Pictures at hand, in one viewer and in all: a page picture is decoded
    // at most 640 wide, so a tall one (640 x 5120) takes 12.5 MiB; a viewer
    // shows at most two of those at once and keeps a few more near by, and
    // the launcher has one announcement open at a time.
    static constexpr qint64 kHeldBytes = 48 * 1024 * 1024;
    static constexpr qint64 kHeldBytesOfAll = 96 * 1024 * 1024;

signals:
    // The whole current content is in the viewer.
    void contentComplete();

protected:
    QVariant loadResource(int type, const QUrl& name) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Where a picture stands in the viewer's document: a picture in the
    // text, or the background of a table, a cell or a paragraph.
    struct Place {
        enum Kind : quint8 { Picture, Table, Cell, Block } kind;
        int at;
    };
    struct Held {
        QImage picture;
        quint64 shown = 0;
    };

    static void openWebLink(const QUrl& url);

    void start();
    void read(const QString& html);
    void present(markup::Read read);
    void nextSource();
    void schedule();
    void step();
    void addPart();
    void addRange();
    void addBand();
    void finish();
    void dropSource();
    void notePlaces(int from, int to, int tables);
    void noteTable(QTextTable* table, const QString& around, QSet<QString>* keys);
    void layOutPictures();
    void paintBackgrounds();
    void setBackground(const Place& place, const QBrush& brush);
    void arrived(const QString& key, const QImage& picture);
    void fetch(const QString& key);
    void request();
    void send(const QString& key);
    QString keyOf(const QString& name) const;

    // Pictures in view (and a screen above and below), by the positions the
    // viewer shows.
    std::pair<int, int> inView() const;
    bool standsIn(const QString& key, std::pair<int, int> range) const;
    // Marks the pictures in view as shown now, fetches again those let go,
    // and lets go of pictures past the budgets.
    void look();
    void letGo(QString key);
    static void keepWithinBudgets();
    void restoreResources();
    void dropPictures();

    QNetworkAccessManager m_network;
    QString m_currentHtml;
    QHash<QString, Held> m_held;
    qint64 m_heldBytes = 0;
    // Pictures let go: the size each was drawn at, and what it took.
    QHash<QString, std::pair<QSizeF, qint64>> m_letGo;
    QSet<QString> m_pending;
    // Pending pictures not asked for yet, in the order they were met.
    QStringList m_toRequest;

    quint64 m_generation = 0;
    bool m_reading = false;
    bool m_showsMarkup = false;
    // The document read, while its parts go into the viewer; a long text
    // comes as several, read in turn, and those read ahead wait.
    std::unique_ptr<QTextDocument> m_source;
    std::deque<std::unique_ptr<QTextDocument>> m_waiting;
    // Asks for the next part: one is read ahead of the one going in, no
    // more, so a long text never waits whole in memory.
    std::function<void()> m_readMore;
    // Whether a part of the content came before: the source's first
    // paragraph then starts a paragraph of its own.
    bool m_begun = false;
    bool m_continues = false;
    bool m_joinsTable = false;
    QTextFrame::iterator m_sourceChild;
    int m_sourceAt = 0;
    bool m_afterFrame = false;
    // A table of the read document that comes in bands of rows: the next
    // row, and what each row costs in cells.
    QTextTable* m_band = nullptr;
    int m_bandRow = 0;
    std::vector<int> m_bandCells;
    // Where each picture of the content stands, by address.
    QHash<QString, QList<Place>> m_places;
    // Positions whose paragraphs wait to be laid out again for a picture.
    QList<int> m_toLayOut;
    // Backgrounds waiting to be set (or taken away), by address, and how
    // many of the first address's places are done.
    QList<QString> m_toPaint;
    int m_paintedPlaces = 0;
    bool m_partNext = true;
    QTimer m_step;
    QTimer m_look;
};
