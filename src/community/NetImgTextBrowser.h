// A rich-text viewer that fetches the web pictures of its content itself,
// caches them and lays the document out again when one arrives.
#pragma once

#include <QHash>
#include <QImage>
#include <QNetworkAccessManager>
#include <QSet>
#include <QTextBrowser>

class NetImgTextBrowser : public QTextBrowser {
    Q_OBJECT

public:
    explicit NetImgTextBrowser(QWidget* parent = nullptr);
    ~NetImgTextBrowser() override;

    // The HTML shown now; it is set again whenever a picture arrives.
    void setCurrentHtml(const QString& html);
    QString currentHtml() const { return m_currentHtml; }

    static constexpr int kMaxPictureWidth = 640;
    static constexpr int kTransferTimeoutMs = 10000;

protected:
    QVariant loadResource(int type, const QUrl& name) override;

private:
    static void openWebLink(const QUrl& url);

    QNetworkAccessManager m_network;
    QString m_currentHtml;
    QHash<QString, QImage> m_cache;
    QSet<QString> m_pending;
};
