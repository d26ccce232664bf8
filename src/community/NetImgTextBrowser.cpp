#include "community/NetImgTextBrowser.h"

#include "base/WebPicture.h"
#include "community/WebImageHandler.h"
#include "gameaccess/TlsConfig.h"

#include <QDesktopServices>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTextDocument>

using namespace Qt::StringLiterals;

namespace {

bool isWebUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == u"http"_s || scheme == u"https"_s;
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
    setHtml(html);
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
    QNetworkRequest request(name);
    request.setSslConfiguration(TlsConfig::forClients());
    request.setTransferTimeout(kTransferTimeoutMs);
    // Downloaded, then decoded and scaled at the shown width off the GUI
    // thread, with every other picture's. The URL stays pending until then,
    // so a layout in between does not fetch it a second time; a picture that
    // fails (its download, its bounds or its decoding) leaves nothing
    // cached, and the next layout that needs it asks again.
    webpicture::fetch(this, &m_network, request, webpicture::kMaxBytes, webpicture::onPage(kMaxPictureWidth),
        [this, key](const QImage& picture) {
            m_pending.remove(key);
            if (picture.isNull())
                return;
            m_cache.insert(key, picture);
            document()->addResource(QTextDocument::ImageResource, QUrl(key), picture);
            setHtml(m_currentHtml);
        });
    return QImage();
}
