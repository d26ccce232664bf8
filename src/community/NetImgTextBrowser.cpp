#include "community/NetImgTextBrowser.h"

#include "base/BoundedReply.h"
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
    // Replies still under way die with the network manager, after the cache
    // and the pending set: they must not report back into them.
    const auto replies = m_network.findChildren<QNetworkReply*>();
    for (QNetworkReply* reply : replies)
        reply->disconnect(this);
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
    webpicture::prepare(request);
    QNetworkReply* reply = webpicture::watch(m_network.get(request));
    connect(reply, &QNetworkReply::finished, this, [this, reply, key] { onPicture(reply, key); });
    return QImage();
}

void NetImgTextBrowser::onPicture(QNetworkReply* reply, const QString& key)
{
    reply->deleteLater();
    const QByteArray bytes = boundedreply::bodyOf(reply);
    // A picture cut off for its size or its time fails as a broken one does:
    // nothing is cached, and the next layout that needs it asks again.
    if (reply->error() != QNetworkReply::NoError || boundedreply::wasCut(reply)) {
        m_pending.remove(key);
        return;
    }
    // Decoded and scaled off the GUI thread; the URL stays pending until
    // then, so a layout in between does not fetch it a second time.
    webpicture::decode(bytes, this, kMaxPictureWidth, [this, key](const QImage& picture) {
        m_pending.remove(key);
        if (picture.isNull())
            return;
        m_cache.insert(key, picture);
        document()->addResource(QTextDocument::ImageResource, QUrl(key), picture);
        setHtml(m_currentHtml);
    });
}
