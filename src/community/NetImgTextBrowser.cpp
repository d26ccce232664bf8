#include "community/NetImgTextBrowser.h"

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
    QNetworkReply* reply = m_network.get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, key] { onPicture(reply, key); });
    return QImage();
}

void NetImgTextBrowser::onPicture(QNetworkReply* reply, const QString& key)
{
    reply->deleteLater();
    m_pending.remove(key);
    if (reply->error() != QNetworkReply::NoError)
        return;
    QImage picture;
    if (!picture.loadFromData(reply->readAll()))
        return;
    if (picture.width() > kMaxPictureWidth)
        picture = picture.scaledToWidth(kMaxPictureWidth, Qt::SmoothTransformation);
    m_cache.insert(key, picture);
    document()->addResource(QTextDocument::ImageResource, QUrl(key), picture);
    setHtml(m_currentHtml);
}
