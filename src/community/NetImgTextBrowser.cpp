#include "community/NetImgTextBrowser.h"

#include "base/HandOver.h"
#include "base/MarkupBound.h"
#include "base/OffThread.h"
#include "base/WebPicture.h"
#include "community/NearView.h"
#include "community/WebImageHandler.h"
#include "gameaccess/TlsConfig.h"
#include "widgets/FreedMemory.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextList>
#include <QTextTable>

#include <algorithm>
#include <limits>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

bool isWebUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == u"http"_s || scheme == u"https"_s;
}

// Pictures this close after one laid out again go with it: laying out the
// text between costs less than another pass over the rest.
constexpr int kNearChars = 2000;

// Every viewer, for the budget of them all, and when each picture was last
// in view, counted over all of them.
QList<NetImgTextBrowser*>& viewers()
{
    static QList<NetImgTextBrowser*> all;
    return all;
}
qint64 heldOfAll = 0;
quint64 lookCount = 0;

QString backgroundOf(const QTextFormat& format)
{
    return format.stringProperty(QTextFormat::BackgroundImageUrl);
}

// The cells of a table and of the tables inside it, each counted with the
// grid places its spans take.
int cellsIn(const QTextFrame* frame)
{
    int cells = 0;
    if (const auto* table = qobject_cast<const QTextTable*>(frame))
        cells = table->rows() * table->columns();
    const QList<QTextFrame*> children = frame->childFrames();
    for (const QTextFrame* child : children)
        cells += cellsIn(child);
    return cells;
}

// Whether `block` is the empty paragraph that follows a table at the end of
// the document.
bool followsTable(const QTextBlock& block)
{
    if (!block.text().isEmpty())
        return false;
    const QList<QTextFrame*> frames = block.document()->rootFrame()->childFrames();
    return !frames.isEmpty() && frames.last()->lastPosition() + 1 == block.position();
}

// The paragraphs from the one at `from` to the one at `to`, cells' included.
int blocksBetween(const QTextDocument* document, int from, int to)
{
    return document->findBlock(to).blockNumber() - document->findBlock(from).blockNumber() + 1;
}

// The paragraph between two tables that read as one: it takes no height.
QTextBlockFormat betweenTables()
{
    QTextBlockFormat between;
    between.setLineHeight(0, QTextBlockFormat::FixedHeight);
    between.setTopMargin(0);
    between.setBottomMargin(0);
    return between;
}

// Whether a document read starts with a table (after the empty paragraph
// before it).
bool startsWithTable(const QTextDocument* document)
{
    const QTextBlock first = document->begin();
    return first.text().isEmpty() && first.next().isValid() && QTextCursor(first.next()).currentTable();
}

// Whether no cell spans from the row before `row` into it.
bool rowStartsClean(const QTextTable* table, int row)
{
    for (int column = 0; column < table->columns(); ++column) {
        if (table->cellAt(row, column).row() != row)
            return false;
    }
    return true;
}

} // namespace

NetImgTextBrowser::NetImgTextBrowser(QWidget* parent)
    : QTextBrowser(parent)
{
    // The content comes from the product site: only web links leave the
    // launcher, and only through the system browser (no file: or other
    // handlers, no navigation inside the viewer).
    setOpenExternalLinks(false);
    setOpenLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, &NetImgTextBrowser::openWebLink);
    WebImageHandler::install(document());
    // Parts go in through a cursor: nothing of them is kept to undo.
    document()->setUndoRedoEnabled(false);
    m_step.setSingleShot(true);
    m_step.setInterval(0);
    connect(&m_step, &QTimer::timeout, this, &NetImgTextBrowser::step);
    // What is in view is looked at once scrolling rests a moment, not at
    // every step of it.
    m_look.setSingleShot(true);
    m_look.setInterval(30);
    connect(&m_look, &QTimer::timeout, this, &NetImgTextBrowser::look);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, &m_look, qOverload<>(&QTimer::start));
    viewers().append(this);
}

NetImgTextBrowser::~NetImgTextBrowser()
{
    viewers().removeOne(this);
    heldOfAll -= m_heldBytes;
    // Downloads still under way end here, while the pictures and the pending
    // set they answer into are still there; the manager's own end would come
    // after them.
    const auto replies = m_network.findChildren<QNetworkReply*>();
    for (QNetworkReply* reply : replies)
        reply->abort();
}

qint64 NetImgTextBrowser::heldPictureBytesOfAll()
{
    return heldOfAll;
}

void NetImgTextBrowser::openWebLink(const QUrl& url)
{
    if (isWebUrl(url))
        QDesktopServices::openUrl(url);
}

// Whatever was shown or read before is not this content.
void NetImgTextBrowser::start()
{
    ++m_generation;
    // Pictures of the content shown before that were not asked for yet
    // never will be.
    for (const QString& key : std::as_const(m_toRequest))
        m_pending.remove(key);
    m_toRequest.clear();
    dropSource();
    m_waiting.clear();
    m_readMore = nullptr;
    m_begun = false;
    m_band = nullptr;
    m_places.clear();
    m_toLayOut.clear();
    m_toPaint.clear();
    m_paintedPlaces = 0;
    m_showsMarkup = false;
    clear();
    restoreResources();
    // The scroll bar stays while the parts come: the text's width must not
    // change under them, which would lay out all that came so far again.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_reading = true;
}

void NetImgTextBrowser::setCurrentHtml(const QString& html)
{
    m_currentHtml = html;
    start();
    read(m_currentHtml);
}

void NetImgTextBrowser::read(const QString& html)
{
    const quint64 generation = m_generation;
    // Backgrounds are set where they stand once the parts are in, from the
    // pictures at hand then: none is handed to the reader.
    markup::readLater(this, html, {}, [this, generation](markup::Read read) {
        if (generation != m_generation)
            return;
        m_reading = read.more;
        present(std::move(read));
    });
}

void NetImgTextBrowser::setCurrentContent(const QString& source, std::function<QString(const QString&)> toHtml)
{
    m_currentHtml.clear();
    start();
    const quint64 generation = m_generation;
    runOnListsThread<QString>(
        this, [source, toHtml = std::move(toHtml)] { return toHtml(source); },
        [this, generation](QString html) {
            // The markup made is the reader's alone, which lets go of it
            // once it is written in parts: kept here as well, a plain text
            // of megabytes would be held twice over while it is shown.
            if (generation == m_generation)
                read(std::exchange(html, QString()));
        });
}

void NetImgTextBrowser::clearContent()
{
    markup::stopReading(this);
    m_currentHtml.clear();
    dropPictures();
    start();
    m_reading = false;
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The document and the pictures were blocks of megabytes, freed on this
    // thread and on the reader's.
    freedmemory::giveBackSoon();
}

// The document read holds as many blocks as the viewer's: freeing them
// takes the lists' thread, not a frame of the window's.
void NetImgTextBrowser::dropSource()
{
    if (!m_source)
        return;
    QTextDocument* read = m_source.release();
    read->moveToThread(nullptr);
    handover::start(offthread::listsThread(), [read] { delete read; });
}

void NetImgTextBrowser::present(markup::Read read)
{
    m_showsMarkup = read.rich;
    m_waiting.push_back(std::move(read.document));
    m_readMore = std::move(read.next);
    // The start (or what comes after all that is in) is in view at once.
    if (!m_source) {
        nextSource();
        addPart();
    }
    schedule();
}

void NetImgTextBrowser::nextSource()
{
    dropSource();
    m_source = std::move(m_waiting.front());
    m_waiting.pop_front();
    if (m_readMore)
        std::exchange(m_readMore, nullptr)();
    m_sourceChild = m_source->rootFrame()->begin();
    m_sourceAt = 0;
    m_afterFrame = false;
    m_continues = m_begun;
    // A part that starts with a table where the one before ended with one
    // goes on with a table cut between them.
    m_joinsTable = m_begun && followsTable(document()->lastBlock()) && startsWithTable(m_source.get());
    if (!m_begun)
        document()->rootFrame()->setFrameFormat(m_source->rootFrame()->frameFormat());
    m_begun = true;
}

void NetImgTextBrowser::schedule()
{
    const bool work = m_source || !m_toLayOut.isEmpty() || !m_toPaint.isEmpty() || !m_toRequest.isEmpty();
    if (work && !m_step.isActive())
        m_step.start();
}

// One layout per turn of the event loop: a part of the content, or the
// paragraphs of pictures that arrived, or a share of the places of a
// background that arrived (these take turns with the parts while both wait).
void NetImgTextBrowser::step()
{
    request();
    const bool pictures = !m_toLayOut.isEmpty() || !m_toPaint.isEmpty();
    if (pictures && (!m_source || !m_partNext)) {
        if (!m_toLayOut.isEmpty())
            layOutPictures();
        else
            paintBackgrounds();
        m_partNext = true;
        m_look.start();
    } else if (m_source) {
        addPart();
        m_partNext = false;
    }
    schedule();
}

void NetImgTextBrowser::addPart()
{
    if (m_band)
        addBand();
    else
        addRange();
    if (!m_source || m_band || !m_sourceChild.atEnd())
        return;
    if (!m_waiting.empty())
        nextSource();
    else if (m_reading)
        dropSource(); // the next part comes once it is read
    else
        finish();
}

void NetImgTextBrowser::finish()
{
    dropSource();
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_look.start();
    emit contentComplete();
    // The document read is gone, and with it most of what the read took.
    freedmemory::giveBackSoon();
}

// Brings the next part of the read document into the viewer: its top-level
// paragraphs and tables up to about kPartChars characters and kPartCells
// cells, a list never cut. A part starts with the paragraph break before it,
// so it continues the document as it was read, formats and all. A table past
// a part on its own starts bands of its rows.
void NetImgTextBrowser::addRange()
{
    QTextDocument* source = m_source.get();
    const int end = source->characterCount() - 1;
    const int from = m_sourceAt;
    int to = end;
    bool first = true;
    const QTextList* lastList = nullptr;
    int cells = 0;
    int blocks = 0;
    int frames = 0;
    while (!m_sourceChild.atEnd()) {
        QTextFrame* frame = m_sourceChild.currentFrame();
        const QTextBlock block = m_sourceChild.currentBlock();
        const QTextList* list = frame ? nullptr : block.textList();
        // A table starts with a mark of its own; a paragraph after a table
        // has no break before it.
        const int boundary = frame ? frame->firstPosition() - 1
            : m_afterFrame         ? block.position()
                                   : block.position() - 1;
        const int cost = frame ? cellsIn(frame) : 0;
        const int paragraphs = frame ? blocksBetween(source, frame->firstPosition(), frame->lastPosition()) : 1;
        auto* table = qobject_cast<QTextTable*>(frame);
        const bool banded = table && table->rows() > 1
            && (cost > kPartCells || table->lastPosition() - table->firstPosition() > kPartChars
                || paragraphs > kPartBlocks);
        if (banded) {
            to = boundary;
            m_band = table;
            m_bandRow = 0;
            break;
        }
        if (!first && (boundary - from >= kPartChars || cells + cost > kPartCells || blocks + paragraphs > kPartBlocks)
            && !(list && list == lastList)) {
            to = boundary;
            break;
        }
        first = false;
        lastList = list;
        m_afterFrame = frame != nullptr;
        cells += cost;
        blocks += paragraphs;
        frames += frame ? 1 : 0;
        ++m_sourceChild;
    }
    if (to > from) {
        QTextCursor part(source);
        part.setPosition(from);
        part.setPosition(to, QTextCursor::KeepAnchor);
        QTextCursor into(document());
        into.movePosition(QTextCursor::End);
        // One change, laid out once (see addBand()).
        into.beginEditBlock();
        if (from == 0 && m_continues) {
            // Text is read in parts cut between blocks: the first one of
            // this part is one of its own, or takes the place that follows
            // a table; a table cut between parts goes on as bands do.
            const QTextBlock first = source->begin();
            if (m_joinsTable) {
                into.setBlockFormat(betweenTables());
                m_joinsTable = false;
            } else if (followsTable(document()->lastBlock())) {
                into.setBlockFormat(first.blockFormat());
                into.setBlockCharFormat(first.charFormat());
            } else {
                into.insertBlock(first.blockFormat(), first.charFormat());
            }
        }
        const int at = into.position();
        into.insertFragment(part.selection());
        into.endEditBlock();
        notePlaces(at, into.position(), frames);
    }
    m_sourceAt = to;
    // Nothing came before the table: its first band comes now.
    if (m_band && to == from)
        addBand();
}

// Brings the next band of a large table's rows into the viewer, as a table
// of its own with the table's format: rows up to a part's cells and
// characters (at least one), ending where no cell spans past them.
void NetImgTextBrowser::addBand()
{
    QTextTable* table = m_band;
    const int rows = table->rows();
    const int columns = table->columns();
    if (m_bandRow == 0) {
        m_bandCells.assign(size_t(rows), columns);
        const QList<QTextFrame*> inner = table->childFrames();
        for (const QTextFrame* child : inner)
            m_bandCells[size_t(std::max(0, table->cellAt(child->firstPosition()).row()))] += cellsIn(child);
    }
    const int first = m_bandRow;
    const int start = table->cellAt(first, 0).firstPosition();
    int last = first;
    int cells = m_bandCells[size_t(first)];
    while (last + 1 < rows
        && (!rowStartsClean(table, last + 1)
            || (cells + m_bandCells[size_t(last + 1)] <= kPartCells
                && table->cellAt(last + 1, columns - 1).lastPosition() - start <= kPartChars
                && blocksBetween(m_source.get(), start, table->cellAt(last + 1, columns - 1).lastPosition())
                    <= kPartBlocks))) {
        ++last;
        cells += m_bandCells[size_t(last)];
    }
    const QTextTableCell only = table->cellAt(first, 0);
    QTextCursor band(m_source.get());
    band.setPosition(start);
    band.setPosition(table->cellAt(last, columns - 1).lastPosition(), QTextCursor::KeepAnchor);
    QTextCursor into(document());
    into.movePosition(QTextCursor::End);
    // The band comes in as one change of the document, laid out once: a
    // table laid out empty and again with its text keeps what Qt shaped of
    // its last paragraph (some 40 bytes a character, where a paragraph laid
    // out once keeps a few), and a long cell's bands, each a table ending in
    // a paragraph of up to a part's characters, held tens of megabytes so.
    into.beginEditBlock();
    if (first > 0 || std::exchange(m_joinsTable, false)) {
        // Between two bands stands the paragraph that follows every table:
        // it takes no height, so the bands read as one table.
        into.setBlockFormat(betweenTables());
    }
    const int at = into.position();
    if (only == table->cellAt(last, columns - 1)) {
        // A band of one cell (a row of one, or one spanning them all): a
        // selection inside one cell is its text alone, so the table and
        // the cell are made here and the text put in.
        QTextTable* made = into.insertTable(1, columns, table->format());
        if (columns > 1)
            made->mergeCells(0, 0, 1, columns);
        QTextTableCell cell = made->cellAt(0, 0);
        cell.setFormat(only.format());
        QTextCursor inCell = cell.firstCursorPosition();
        inCell.insertFragment(band.selection());
        into.setPosition(made->lastPosition() + 1);
    } else {
        into.insertFragment(band.selection());
    }
    into.endEditBlock();
    notePlaces(at, into.position(), 1);
    m_bandRow = last + 1;
    if (m_bandRow < rows)
        return;
    // The rest goes on after the table.
    m_band = nullptr;
    m_bandCells.clear();
    m_sourceAt = table->lastPosition() + 1;
    m_afterFrame = true;
    ++m_sourceChild;
}

QString NetImgTextBrowser::keyOf(const QString& name) const
{
    return document()->baseUrl().resolved(QUrl::fromEncoded(name.toUtf8())).toString();
}

// Notes where the pictures stand among the characters just brought in, and
// the backgrounds the last `tables` tables and the paragraphs name; a
// background at hand is set at once, the others are fetched.
void NetImgTextBrowser::notePlaces(int from, int to, int tables)
{
    QSet<QString> backgrounds;
    for (QTextBlock block = document()->findBlock(from); block.isValid() && block.position() < to;
         block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat())
                m_places[keyOf(format.toImageFormat().name())].append({ Place::Picture, fragment.position() });
        }
        // Qt gives a paragraph's background picture, and those of the
        // table or cell it stands in, to its characters: one is its own
        // where the cell around it does not name it.
        const QString url = backgroundOf(block.charFormat());
        if (url.isEmpty())
            continue;
        QTextCursor at(block);
        const QTextTable* table = at.currentTable();
        if (!table || backgroundOf(table->cellAt(block.position()).format()) != url) {
            m_places[keyOf(url)].append({ Place::Block, block.position() });
            backgrounds.insert(keyOf(url));
        }
    }
    if (tables > 0) {
        // The part's tables are the last of the document's (with its
        // pictures, which Qt keeps as frames too).
        const QList<QTextFrame*> top = document()->rootFrame()->childFrames();
        for (qsizetype i = top.size() - 1; i >= 0 && top[i]->firstPosition() >= from; --i) {
            if (auto* table = qobject_cast<QTextTable*>(top[i]))
                noteTable(table, QString(), &backgrounds);
        }
    }
    for (const QString& key : std::as_const(backgrounds)) {
        if (m_held.contains(key)) {
            if (!m_toPaint.contains(key))
                m_toPaint.append(key);
        } else if (isWebUrl(QUrl(key)) && !m_letGo.contains(key)) {
            fetch(key);
        }
    }
    schedule();
}

// A table's background is on the table where all its cells have it from
// the table (Qt gives the table's to each cell); else on the cells that name
// their own. `around` is that of the cell the table stands in.
void NetImgTextBrowser::noteTable(QTextTable* table, const QString& around, QSet<QString>* keys)
{
    QString shared;
    bool allShare = true;
    QList<QTextTableCell> named;
    for (int row = 0; row < table->rows(); ++row) {
        for (int column = 0; column < table->columns(); ++column) {
            const QTextTableCell cell = table->cellAt(row, column);
            if (cell.row() != row || cell.column() != column)
                continue;
            const QString url = backgroundOf(cell.format());
            if (row == 0 && column == 0)
                shared = url;
            allShare = allShare && url == shared;
            if (!url.isEmpty() && url != around)
                named.append(cell);
        }
    }
    if (allShare && !shared.isEmpty() && shared != around) {
        m_places[keyOf(shared)].append({ Place::Table, table->firstPosition() });
        keys->insert(keyOf(shared));
    } else {
        for (const QTextTableCell& cell : std::as_const(named)) {
            const QString key = keyOf(backgroundOf(cell.format()));
            m_places[key].append({ Place::Cell, cell.firstPosition() });
            keys->insert(key);
        }
    }
    const QList<QTextFrame*> inner = table->childFrames();
    for (QTextFrame* child : inner) {
        if (auto* nested = qobject_cast<QTextTable*>(child))
            noteTable(nested, backgroundOf(table->cellAt(child->firstPosition()).format()), keys);
    }
}

// Lays out again the paragraph of the first picture waiting, with those of
// any others close after it: one pass over the document.
void NetImgTextBrowser::layOutPictures()
{
    std::sort(m_toLayOut.begin(), m_toLayOut.end());
    const QTextBlock first = document()->findBlock(m_toLayOut.first());
    const int from = first.position();
    int to = from + first.length();
    qsizetype taken = 0;
    while (taken < m_toLayOut.size() && m_toLayOut[taken] < to + kNearChars) {
        const QTextBlock block = document()->findBlock(m_toLayOut[taken]);
        to = std::max(to, block.position() + block.length());
        ++taken;
    }
    m_toLayOut.remove(0, std::max<qsizetype>(taken, 1));
    document()->markContentsDirty(from, to - from);
}

// Sets the first waiting background on up to kPartCells of its places (or
// takes it away where it was let go), as one change of the document.
void NetImgTextBrowser::paintBackgrounds()
{
    const QString key = m_toPaint.first();
    const auto held = m_held.constFind(key);
    const QBrush brush = held == m_held.constEnd() ? QBrush() : QBrush(held->picture);
    const QList<Place> places = m_places.value(key);
    QTextCursor edit(document());
    edit.beginEditBlock();
    int done = 0;
    while (m_paintedPlaces < places.size() && done < kPartCells) {
        const Place& place = places[m_paintedPlaces++];
        if (place.kind != Place::Picture) {
            setBackground(place, brush);
            ++done;
        }
    }
    edit.endEditBlock();
    if (m_paintedPlaces >= places.size()) {
        m_toPaint.removeFirst();
        m_paintedPlaces = 0;
    }
}

void NetImgTextBrowser::setBackground(const Place& place, const QBrush& brush)
{
    QTextCursor at(document());
    at.setPosition(place.at);
    if (place.kind == Place::Block) {
        QTextBlockFormat format;
        format.setBackground(brush);
        at.mergeBlockFormat(format);
        return;
    }
    // The table at the place, or the one its first cell starts with.
    for (QTextFrame* frame = at.currentFrame(); frame; frame = frame->parentFrame()) {
        auto* table = qobject_cast<QTextTable*>(frame);
        if (!table)
            continue;
        if (place.kind == Place::Table && table->firstPosition() == place.at) {
            QTextTableFormat format = table->format();
            format.setBackground(brush);
            table->setFormat(format);
            return;
        }
        QTextTableCell cell = table->cellAt(place.at);
        if (place.kind == Place::Cell && cell.isValid() && cell.firstPosition() == place.at) {
            QTextCharFormat format = cell.format();
            format.setBackground(brush);
            cell.setFormat(format);
            return;
        }
    }
}

void NetImgTextBrowser::arrived(const QString& key, const QImage& picture)
{
    // One asked for by content since closed (or an earlier ask's) is not
    // kept.
    if (!m_pending.remove(key) || picture.isNull())
        return;
    const auto places = m_places.constFind(key);
    if (places == m_places.constEnd())
        return;
    const qint64 bytes = picture.sizeInBytes();
    // One that arrives where the player looks is seen now: left at "never
    // seen" it would be the first let go when the next one comes into view.
    m_held.insert(key, { picture, standsIn(key, inView()) ? ++lookCount : 0 });
    m_heldBytes += bytes;
    heldOfAll += bytes;
    m_letGo.remove(key);
    document()->addResource(QTextDocument::ImageResource, QUrl(key), picture);
    // Its paragraphs are laid out again, and its backgrounds set, at the
    // next turns, where it stands in the viewer.
    bool background = false;
    for (const Place& place : *places) {
        if (place.kind == Place::Picture)
            m_toLayOut.append(place.at);
        else
            background = true;
    }
    if (background && !m_toPaint.contains(key))
        m_toPaint.append(key);
    keepWithinBudgets();
    schedule();
}

QVariant NetImgTextBrowser::loadResource(int type, const QUrl& name)
{
    // Local files, UNC paths, resources and style sheets named by the site's
    // content are never read. The answer must not be an empty variant: the
    // document would then read the name as a local file by itself. (Its
    // pictures are drawn by WebImageHandler, which never does.) A picture at
    // hand is among the document's resources and never asked for here; one
    // let go is in view again only once looked at.
    if (type != QTextDocument::ImageResource)
        return QByteArray();
    if (isWebUrl(name))
        fetch(name.toString());
    return QImage();
}

// Pictures are asked for a few a turn: a part may name hundreds, and each
// request costs the GUI thread about as much as laying out a paragraph.
void NetImgTextBrowser::fetch(const QString& key)
{
    if (m_pending.contains(key) || m_held.contains(key))
        return;
    m_pending.insert(key);
    m_toRequest.append(key);
    schedule();
}

void NetImgTextBrowser::request()
{
    const QStringList now = m_toRequest.first(std::min<qsizetype>(m_toRequest.size(), kRequestsPerTurn));
    m_toRequest.remove(0, now.size());
    for (const QString& key : now)
        send(key);
}

void NetImgTextBrowser::send(const QString& key)
{
    // Downloaded, then decoded and scaled at the shown width off the GUI
    // thread, with every other picture's, once the TLS trust list is there
    // (never waiting for it here, in the middle of a layout). The URL stays
    // pending until then, so a layout in between does not fetch it a second
    // time; a picture that fails (its download, its bounds or its decoding)
    // is not kept, and the next content that needs it asks again.
    const QUrl url(key);
    TlsConfig::whenReady(this, [this, url, key] {
        QNetworkRequest request(url);
        request.setSslConfiguration(TlsConfig::forClients());
        request.setTransferTimeout(kTransferTimeoutMs);
        webpicture::fetch(this, &m_network, request, webpicture::kMaxBytes, webpicture::onPage(kMaxPictureWidth),
            [this, key](const QImage& picture) { arrived(key, picture); });
    });
}

void NetImgTextBrowser::resizeEvent(QResizeEvent* event)
{
    QTextBrowser::resizeEvent(event);
    m_look.start();
}

std::pair<int, int> NetImgTextBrowser::inView() const
{
    return nearView(*this);
}

bool NetImgTextBrowser::standsIn(const QString& key, std::pair<int, int> range) const
{
    const auto places = m_places.constFind(key);
    if (places == m_places.constEnd())
        return false;
    return std::any_of(places->cbegin(), places->cend(),
        [range](const Place& place) { return place.at >= range.first && place.at <= range.second; });
}

void NetImgTextBrowser::look()
{
    const quint64 now = ++lookCount;
    const std::pair<int, int> range = inView();
    QStringList again;
    for (auto it = m_places.cbegin(); it != m_places.cend(); ++it) {
        if (!standsIn(it.key(), range))
            continue;
        if (auto held = m_held.find(it.key()); held != m_held.end())
            held->shown = now;
        else if (m_letGo.contains(it.key()))
            again << it.key();
    }
    keepWithinBudgets();
    // Those let go come back in place of pictures out of view; more than the
    // budget in view at once stays as placeholders.
    qint64 coming = 0;
    for (const QString& key : std::as_const(again)) {
        if (m_pending.contains(key))
            continue;
        const qint64 bytes = m_letGo.value(key).second;
        while (m_heldBytes + coming + bytes > kHeldBytes) {
            const auto oldest = std::min_element(
                m_held.cbegin(), m_held.cend(), [](const Held& a, const Held& b) { return a.shown < b.shown; });
            if (oldest == m_held.cend() || oldest->shown == now)
                break;
            letGo(oldest.key());
        }
        if (m_heldBytes + coming + bytes > kHeldBytes)
            break;
        coming += bytes;
        fetch(key);
    }
}

// Lets go of the pictures seen least recently until this viewer and all
// viewers are within their budgets; those in view were seen just now and go
// last.
void NetImgTextBrowser::keepWithinBudgets()
{
    QHash<const NetImgTextBrowser*, std::pair<int, int>> ranges;
    const auto oldest = [&ranges](NetImgTextBrowser* viewer) {
        auto known = ranges.constFind(viewer);
        if (known == ranges.constEnd())
            known = ranges.insert(viewer, viewer->inView());
        const std::pair<int, int> range = *known;
        const QString* chosen = nullptr;
        quint64 shown = 0;
        bool chosenInView = true;
        for (auto it = viewer->m_held.cbegin(); it != viewer->m_held.cend(); ++it) {
            const bool inView = viewer->standsIn(it.key(), range);
            if (!chosen || (chosenInView && !inView) || (chosenInView == inView && it->shown < shown)) {
                chosen = &it.key();
                shown = it->shown;
                chosenInView = inView;
            }
        }
        return std::make_tuple(chosen ? *chosen : QString(), shown, chosenInView);
    };
    for (NetImgTextBrowser* viewer : std::as_const(viewers())) {
        while (viewer->m_heldBytes > kHeldBytes && !viewer->m_held.isEmpty())
            viewer->letGo(std::get<0>(oldest(viewer)));
    }
    while (heldOfAll > kHeldBytesOfAll) {
        NetImgTextBrowser* from = nullptr;
        QString key;
        std::pair<bool, quint64> best { true, std::numeric_limits<quint64>::max() };
        for (NetImgTextBrowser* viewer : std::as_const(viewers())) {
            if (viewer->m_held.isEmpty())
                continue;
            const auto [candidate, shown, inView] = oldest(viewer);
            if (std::make_pair(inView, shown) < best) {
                best = { inView, shown };
                from = viewer;
                key = candidate;
            }
        }
        if (!from)
            break;
        from->letGo(key);
    }
}

// A picture let go keeps its place: the document answers its name with the
// size it was drawn at, and its backgrounds are taken away.
void NetImgTextBrowser::letGo(QString key)
{
    const auto held = m_held.constFind(key);
    if (held == m_held.constEnd())
        return;
    const qint64 bytes = held->picture.sizeInBytes();
    m_letGo.insert(key, { held->picture.deviceIndependentSize(), bytes });
    m_held.erase(held);
    m_heldBytes -= bytes;
    heldOfAll -= bytes;
    document()->addResource(QTextDocument::ImageResource, QUrl(key), m_letGo.value(key).first);
    const auto places = m_places.constFind(key);
    const bool background = places != m_places.constEnd()
        && std::any_of(places->cbegin(), places->cend(), [](const Place& p) { return p.kind != Place::Picture; });
    if (background && !m_toPaint.contains(key))
        m_toPaint.append(key);
    viewport()->update();
    schedule();
}

// Clearing the document takes its resources with it: the pictures at hand
// and the places of those let go go back in.
void NetImgTextBrowser::restoreResources()
{
    for (auto it = m_held.cbegin(); it != m_held.cend(); ++it)
        document()->addResource(QTextDocument::ImageResource, QUrl(it.key()), it->picture);
    for (auto it = m_letGo.cbegin(); it != m_letGo.cend(); ++it)
        document()->addResource(QTextDocument::ImageResource, QUrl(it.key()), it->first);
}

void NetImgTextBrowser::dropPictures()
{
    heldOfAll -= m_heldBytes;
    m_heldBytes = 0;
    m_held.clear();
    m_letGo.clear();
    m_pending.clear();
}
