#include "community/NetImgTextBrowser.h"

#include "base/MarkupBound.h"
#include "base/WebPicture.h"
#include "community/WebImageHandler.h"
#include "gameaccess/TlsConfig.h"

#include <QDesktopServices>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextList>

#include <algorithm>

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
}

NetImgTextBrowser::~NetImgTextBrowser()
{
    // Downloads still under way end here, while the cache and the pending
    // set they answer into are still there; the manager's own end would come
    // after them.
    const auto replies = m_network.findChildren<QNetworkReply*>();
    for (QNetworkReply* reply : replies)
        reply->abort();
}

void NetImgTextBrowser::openWebLink(const QUrl& url)
{
    if (isWebUrl(url))
        QDesktopServices::openUrl(url);
}

void NetImgTextBrowser::setCurrentHtml(const QString& html)
{
    m_currentHtml = html;
    read(false);
}

void NetImgTextBrowser::read(bool again)
{
    const quint64 generation = ++m_generation;
    m_readAgain = false;
    if (m_currentHtml.size() <= kReadHereChars) {
        m_reading = false;
        present(markup::readWith(m_currentHtml, m_cache), again);
        return;
    }
    // The scroll bar stays while the parts come: the text's width must not
    // change under them, which would lay out all that came so far again.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    if (!again) {
        // What was shown before is not this announcement.
        m_source.reset();
        m_pictureAt.clear();
        m_toLayOut.clear();
        m_showsMarkup = false;
        clear();
    }
    m_reading = true;
    markup::readLater(this, m_currentHtml, m_cache, [this, generation, again](markup::Read read) {
        if (generation != m_generation)
            return;
        m_reading = false;
        present(std::move(read), again);
    });
}

void NetImgTextBrowser::present(markup::Read read, bool again)
{
    m_keepScroll = again ? verticalScrollBar()->value() : -1;
    m_source = std::move(read.document);
    m_sourceChild = m_source->rootFrame()->begin();
    m_sourceAt = 0;
    m_afterFrame = false;
    m_showsMarkup = read.rich;
    m_pictureAt.clear();
    m_toLayOut.clear();
    m_readPictures = QSet<QString>(read.pictures.cbegin(), read.pictures.cend());
    if (again || !document()->isEmpty())
        clear();
    document()->rootFrame()->setFrameFormat(m_source->rootFrame()->frameFormat());
    // The start is in view at once; a short text is whole on return.
    addPart();
    if (m_currentHtml.size() <= kReadHereChars) {
        while (m_source)
            addPart();
    }
    for (const QString& url : std::as_const(read.pictures)) {
        if (m_cache.contains(url))
            m_readAgain = true;
        else
            (void)loadResource(QTextDocument::ImageResource, QUrl(url));
    }
    schedule();
}

void NetImgTextBrowser::schedule()
{
    const bool work = m_source || !m_toLayOut.isEmpty() || (m_readAgain && !m_reading);
    if (work && !m_step.isActive())
        m_step.start();
}

// One layout per turn of the event loop: a part of the content, or the
// paragraphs of pictures that arrived (the two take turns while both wait),
// or, once whole, the markup read again for a background that arrived.
void NetImgTextBrowser::step()
{
    if (!m_toLayOut.isEmpty() && (!m_source || !m_partNext)) {
        layOutPictures();
        m_partNext = true;
    } else if (m_source) {
        addPart();
        m_partNext = false;
    } else if (m_readAgain && !m_reading) {
        read(true);
    }
    schedule();
}

// Brings the next part of the read document into the viewer: its top-level
// paragraphs and tables up to about kPartChars characters, a list never cut.
// A part starts with the paragraph break before it, so it continues the
// document as it was read, formats and all.
void NetImgTextBrowser::addPart()
{
    QTextDocument* source = m_source.get();
    const int end = source->characterCount() - 1;
    const int from = m_sourceAt;
    int to = end;
    bool first = true;
    bool lastInList = false;
    while (!m_sourceChild.atEnd()) {
        const QTextFrame* frame = m_sourceChild.currentFrame();
        const QTextBlock block = m_sourceChild.currentBlock();
        const bool inList = !frame && block.textList();
        // A table starts with a mark of its own; a paragraph after a table
        // has no break before it.
        const int boundary = frame ? frame->firstPosition() - 1
            : m_afterFrame         ? block.position()
                                   : block.position() - 1;
        if (!first && boundary - from >= kPartChars && !(inList && lastInList)) {
            to = boundary;
            break;
        }
        first = false;
        lastInList = inList;
        m_afterFrame = frame != nullptr;
        ++m_sourceChild;
    }
    QTextCursor part(source);
    part.setPosition(from);
    part.setPosition(to, QTextCursor::KeepAnchor);
    QTextCursor into(document());
    into.movePosition(QTextCursor::End);
    const int at = into.position();
    into.insertFragment(part.selection());
    notePictures(at, into.position());
    m_sourceAt = to;
    if (m_sourceChild.atEnd()) {
        m_source.reset();
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        if (m_keepScroll >= 0)
            verticalScrollBar()->setValue(m_keepScroll);
        m_keepScroll = -1;
        emit contentComplete();
    }
}

// Notes where the pictures not yet at hand stand among the characters just
// brought in, to lay their paragraphs out again when they arrive.
void NetImgTextBrowser::notePictures(int from, int to)
{
    const QUrl base = document()->baseUrl();
    for (QTextBlock block = document()->findBlock(from); block.isValid() && block.position() < to;
         block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (!format.isImageFormat())
                continue;
            const QString key = base.resolved(QUrl::fromEncoded(format.toImageFormat().name().toUtf8())).toString();
            if (!m_cache.contains(key))
                m_pictureAt[key] << fragment.position();
        }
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

void NetImgTextBrowser::arrived(const QString& key, const QImage& picture)
{
    m_pending.remove(key);
    if (picture.isNull())
        return;
    m_cache.insert(key, picture);
    document()->addResource(QTextDocument::ImageResource, QUrl(key), picture);
    // Its paragraphs are laid out again at the next turn, where it stands in
    // the viewer; a background of the markup's own is drawn once the markup
    // is read again with it.
    m_toLayOut += m_pictureAt.take(key);
    m_readAgain = m_readAgain || m_readPictures.contains(key);
    schedule();
}

QVariant NetImgTextBrowser::loadResource(int type, const QUrl& name)
{
    // Local files, UNC paths, resources and style sheets named by the site's
    // content are never read. The answer must not be an empty variant: the
    // document would then read the name as a local file by itself. (Its
    // pictures are drawn by WebImageHandler, which never does.)
    if (type != QTextDocument::ImageResource)
        return QByteArray();
    if (!isWebUrl(name))
        return QImage();
    const QString key = name.toString();
    const auto cached = m_cache.constFind(key);
    if (cached != m_cache.constEnd())
        return *cached;
    if (m_pending.contains(key))
        return QImage();
    m_pending.insert(key);
    // Downloaded, then decoded and scaled at the shown width off the GUI
    // thread, with every other picture's, once the TLS trust list is there
    // (never waiting for it here, in the middle of a layout). The URL stays
    // pending until then, so a layout in between does not fetch it a second
    // time; a picture that fails (its download, its bounds or its decoding)
    // leaves nothing cached, and the next content that needs it asks again.
    TlsConfig::whenReady(this, [this, name, key] {
        QNetworkRequest request(name);
        request.setSslConfiguration(TlsConfig::forClients());
        request.setTransferTimeout(kTransferTimeoutMs);
        webpicture::fetch(this, &m_network, request, webpicture::kMaxBytes, webpicture::onPage(kMaxPictureWidth),
            [this, key](const QImage& picture) { arrived(key, picture); });
    });
    return QImage();
}
