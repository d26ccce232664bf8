#include "community/TicketChatView.h"

#include "base/WebPicture.h"

#include <QNetworkRequest>
#include <QTextDocument>
#include <QtMath>

using namespace Qt::StringLiterals;

TicketChatView::TicketChatView(QWidget* parent)
    : QTextBrowser(parent)
{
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
    const auto cached = m_cache.constFind(key);
    if (cached != m_cache.constEnd())
        return *cached;
    if (m_pending.contains(key))
        return QImage();
    m_pending.insert(key);
    // Downloaded, and decoded at the width it is drawn at off the GUI thread,
    // with every other picture's; the URL stays pending until then.
    const auto shown = webpicture::onPage(qCeil(kPictureWidth * devicePixelRatioF()));
    webpicture::fetch(this, m_manager, m_request(name), m_maxBytes, shown, [this, key](const QImage& picture) {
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
    return QImage();
}
