// The support chat's view: rich text built by the page, whose web pictures
// (the ticket API's attachments) are fetched by the page's own request path,
// cached, and drawn once they arrive.
#pragma once

#include <QHash>
#include <QImage>
#include <QSet>
#include <QTextBrowser>

#include <functional>

class QNetworkAccessManager;
class QNetworkRequest;

class TicketChatView : public QTextBrowser {
    Q_OBJECT

public:
    // The request for one picture URL, with what the source wants sent.
    using Request = std::function<QNetworkRequest(const QUrl& url)>;

    // The width pictures are drawn at in the chat.
    static constexpr int kPictureWidth = 300;

    explicit TicketChatView(QWidget* parent = nullptr);

    // Web pictures are fetched only below this origin, through `manager`
    // with `request`, each reply taking at most `maxBytes`; any other web
    // address stays empty.
    void setPictureSource(const QString& origin, QNetworkAccessManager* manager, Request request, qint64 maxBytes);

protected:
    QVariant loadResource(int type, const QUrl& name) override;

private:
    QString m_origin;
    QNetworkAccessManager* m_manager = nullptr;
    Request m_request;
    qint64 m_maxBytes = 0;
    QHash<QString, QImage> m_cache;
    QSet<QString> m_pending;
};
