#include "community/TicketChatView.h"

#include "base/WebPicture.h"
#include "community/NearView.h"

#include <QAbstractTextDocumentLayout>
#include <QNetworkRequest>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QtMath>

#include <algorithm>
#include <tuple>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// What stands in for a picture let go: its places keep their size, and draw
// nothing until it comes again.
const QImage& standIn()
{
    static const QImage picture = [] {
        QImage made(1, 1, QImage::Format_ARGB32_Premultiplied);
        made.fill(Qt::transparent);
        return made;
    }();
    return picture;
}

} // namespace

TicketChatView::TicketChatView(QWidget* parent)
    : QTextBrowser(parent)
{
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TicketChatView::look);
    // The chat is only ever appended to, or cleared, which takes the
    // document's pictures with it.
    connect(document(), &QTextDocument::contentsChange, this, [this] {
        const int characters = document()->characterCount();
        if (!m_fixing && characters < m_characters)
            forgetAll();
        m_characters = characters;
    });
}

void TicketChatView::setPictureSource(
    const QString& origin, QNetworkAccessManager* manager, Request request, qint64 maxBytes)
{
    m_origin = origin;
    m_manager = manager;
    m_request = std::move(request);
    m_maxBytes = maxBytes;
}

QVariant TicketChatView::loadResource(int type, const QUrl& name)
{
    const QString scheme = name.scheme().toLower();
    if (scheme != u"http"_s && scheme != u"https"_s)
        return QTextBrowser::loadResource(type, name);
    const QString key = name.toString();
    // Not an empty variant: the document would try the name as a file.
    if (type != QTextDocument::ImageResource || !m_manager || !m_request || !key.startsWith(m_origin + u'/'))
        return QImage();
    // A picture at hand, or one let go, is among the document's resources
    // and never asked for here; one let go comes again once in view.
    const auto held = m_held.constFind(key);
    if (held != m_held.constEnd())
        return held->picture;
    fetch(key, name);
    return QImage();
}

void TicketChatView::fetch(const QString& key, const QUrl& name)
{
    if (m_pending.contains(key))
        return;
    m_pending.insert(key);
    // Downloaded, and decoded at the width it is drawn at off the GUI thread,
    // with every other picture's; the URL stays pending until then.
    const auto shown = webpicture::onPage(qCeil(kPictureWidth * devicePixelRatioF()));
    webpicture::fetch(this, m_manager, m_request(name), m_maxBytes, shown,
        [this, key](const QImage& picture) { arrived(key, picture); });
}

void TicketChatView::arrived(const QString& key, const QImage& picture)
{
    // One asked for before the chat was cleared is not kept.
    if (!m_pending.remove(key) || picture.isNull())
        return;
    const QList<int> places = fixPlaces(key, picture);
    if (places.isEmpty())
        return;
    const std::pair<int, int> range = inView();
    m_places.insert(key, places);
    m_letGo.remove(key);
    m_held.insert(key, { picture, standsIn(key, range) ? ++m_lookCount : 0 });
    m_heldBytes += picture.sizeInBytes();
    document()->addResource(QTextDocument::ImageResource, QUrl(key), picture);
    // The chat is appended block by block, never set whole: its places are
    // laid out again where they are, without losing the scroll.
    for (const int at : places)
        document()->markContentsDirty(at, 1);
    keepWithinBudget(range);
}

QList<int> TicketChatView::fixPlaces(const QString& key, const QImage& picture)
{
    struct Place {
        int at;
        int length;
        QTextImageFormat format;
    };
    std::vector<Place> found;
    QTextDocument* doc = document();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (!format.isImageFormat())
                continue;
            const QTextImageFormat image = format.toImageFormat();
            // The name as the document asks for it.
            if (doc->baseUrl().resolved(QUrl::fromEncoded(image.name().toUtf8())).toString() == key)
                found.push_back({ fragment.position(), fragment.length(), image });
        }
    }
    QList<int> places;
    const QSizeF size = picture.deviceIndependentSize();
    for (Place& place : found) {
        for (int at = place.at; at < place.at + place.length; ++at)
            places << at;
        QTextImageFormat& format = place.format;
        if (format.hasProperty(QTextFormat::ImageWidth) && format.hasProperty(QTextFormat::ImageHeight))
            continue;
        // The size the document draws the picture at, written down.
        if (!format.hasProperty(QTextFormat::ImageWidth) && !format.hasProperty(QTextFormat::ImageHeight)) {
            format.setWidth(size.width());
            format.setHeight(size.height());
        } else if (!format.hasProperty(QTextFormat::ImageHeight)) {
            format.setHeight(qRound(qRound(format.width()) * (size.height() / size.width())));
        } else {
            format.setWidth(qRound(qRound(format.height()) * (size.width() / size.height())));
        }
        QTextCursor cursor(doc);
        cursor.setPosition(place.at);
        cursor.setPosition(place.at + place.length, QTextCursor::KeepAnchor);
        m_fixing = true;
        cursor.setCharFormat(format);
        m_fixing = false;
    }
    return places;
}

void TicketChatView::resizeEvent(QResizeEvent* event)
{
    QTextBrowser::resizeEvent(event);
    look();
}

std::pair<int, int> TicketChatView::inView() const
{
    return nearView(*this);
}

bool TicketChatView::standsIn(const QString& key, std::pair<int, int> range) const
{
    const auto places = m_places.constFind(key);
    return places != m_places.constEnd() && std::any_of(places->cbegin(), places->cend(), [range](int at) {
        return at >= range.first && at <= range.second;
    });
}

void TicketChatView::look()
{
    if (m_places.isEmpty())
        return;
    const quint64 now = ++m_lookCount;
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
    keepWithinBudget(range);
    for (const QString& key : std::as_const(again))
        fetch(key, QUrl(key));
}

// Lets go of the pictures seen least recently, never one in view.
void TicketChatView::keepWithinBudget(std::pair<int, int> range)
{
    while (m_heldBytes > kHeldBytes) {
        const QString* chosen = nullptr;
        quint64 shown = 0;
        for (auto it = m_held.cbegin(); it != m_held.cend(); ++it) {
            if ((!chosen || it->shown < shown) && !standsIn(it.key(), range)) {
                chosen = &it.key();
                shown = it->shown;
            }
        }
        if (!chosen)
            return;
        letGo(*chosen);
    }
}

// The key is taken by value: the one chosen lies in the entry erased.
void TicketChatView::letGo(QString key)
{
    const auto held = m_held.constFind(key);
    if (held == m_held.constEnd())
        return;
    m_heldBytes -= held->picture.sizeInBytes();
    m_held.erase(held);
    m_letGo.insert(key);
    document()->addResource(QTextDocument::ImageResource, QUrl(key), standIn());
}

void TicketChatView::forgetAll()
{
    m_held.clear();
    m_heldBytes = 0;
    m_letGo.clear();
    m_places.clear();
    m_pending.clear();
}
