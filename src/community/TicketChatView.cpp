#include "community/TicketChatView.h"

#include "base/WebPicture.h"

#include <QTextDocument>

using namespace Qt::StringLiterals;

TicketChatView::TicketChatView(QWidget* parent)
    : QTextBrowser(parent)
{
}

void TicketChatView::setPictureSource(const QString& origin, Fetch fetch)
{
    m_origin = origin;
    m_fetch = std::move(fetch);
}

QVariant TicketChatView::loadResource(int type, const QUrl& name)
{
    const QString scheme = name.scheme().toLower();
    if (scheme != u"http"_s && scheme != u"https"_s)
        return QTextBrowser::loadResource(type, name);
    const QString key = name.toString();
    // Not an empty variant: the document would try the name as a file.
    if (type != QTextDocument::ImageResource || !m_fetch || !key.startsWith(m_origin + u'/'))
        return QImage();
    const auto cached = m_cache.constFind(key);
    if (cached != m_cache.constEnd())
        return *cached;
    if (!m_pending.contains(key)) {
        m_pending.insert(key);
        m_fetch(name, this, [this, key](const QByteArray& bytes) { onPicture(key, bytes); });
    }
    return QImage();
}

void TicketChatView::onPicture(const QString& key, const QByteArray& bytes)
{
    // Decoded off the GUI thread; the URL stays pending until then.
    webpicture::decode(bytes, this, 0, [this, key](const QImage& picture) {
        m_pending.remove(key);
        if (picture.isNull())
            return;
        m_cache.insert(key, picture);
        document()->addResource(QTextDocument::ImageResource, QUrl(key), picture);
        // The chat is appended block by block, never set whole: lay it out
        // again in place so the picture takes its room without losing the
        // scroll.
        document()->markContentsDirty(0, document()->characterCount());
    });
}
