// The support chat's view: rich text built by the page, whose web pictures
// (the ticket API's attachments) are fetched by the page's own request path,
// cached, and drawn once they arrive.
#pragma once

#include <QHash>
#include <QImage>
#include <QSet>
#include <QTextBrowser>

#include <functional>

class TicketChatView : public QTextBrowser {
    Q_OBJECT

public:
    // Fetches one picture URL and calls back with its bytes (empty on failure);
    // the callback may be dropped when the view is gone.
    using Fetch = std::function<void(const QUrl& url, QObject* context, std::function<void(const QByteArray&)> done)>;

    explicit TicketChatView(QWidget* parent = nullptr);

    // Web pictures are fetched only below this origin and only through
    // `fetch`; any other web address stays empty.
    void setPictureSource(const QString& origin, Fetch fetch);

protected:
    QVariant loadResource(int type, const QUrl& name) override;

private:
    void onPicture(const QString& key, const QByteArray& bytes);

    QString m_origin;
    Fetch m_fetch;
    QHash<QString, QImage> m_cache;
    QSet<QString> m_pending;
};
