// The support chat's view: rich text built by the page, whose web pictures
// (the ticket API's attachments) are fetched by the page's own request path,
// kept within a budget, and drawn once they arrive. Pictures not in view are
// let go, least recently shown first, once they pass the budget: the place
// each took stays as it was, and it is fetched again when it comes back into
// view.
#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>
#include <QTextBrowser>

#include <functional>
#include <utility>

class QNetworkAccessManager;
class QNetworkRequest;

class TicketChatView : public QTextBrowser {
    Q_OBJECT

public:
    // The request for one picture URL, with what the source wants sent.
    using Request = std::function<QNetworkRequest(const QUrl& url)>;

    // The width pictures are drawn at in the chat.
    static constexpr int kPictureWidth = 300;
    // The pictures at hand: one drawn 300 wide is decoded at most 2400 high
    // (2.7 MiB at most, a screenshot about 0.3), and a view shows at most a
    // few at once.
    static constexpr qint64 kHeldBytes = 24 * 1024 * 1024;

    explicit TicketChatView(QWidget* parent = nullptr);

    // Web pictures are fetched only below this origin, through `manager`
    // with `request`, each reply taking at most `maxBytes`; any other web
    // address stays empty.
    void setPictureSource(const QString& origin, QNetworkAccessManager* manager, Request request, qint64 maxBytes);

    // The memory the pictures at hand take.
    qint64 heldPictureBytes() const { return m_heldBytes; }

protected:
    QVariant loadResource(int type, const QUrl& name) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Held {
        QImage picture;
        quint64 shown = 0;
    };

    void fetch(const QString& key, const QUrl& name);
    void arrived(const QString& key, const QImage& picture);
    // Gives the picture's places the size it is drawn at, so that they keep
    // it once it is let go; its places in the document (none once the chat
    // was cleared).
    QList<int> fixPlaces(const QString& key, const QImage& picture);
    std::pair<int, int> inView() const;
    bool standsIn(const QString& key, std::pair<int, int> range) const;
    // Marks the pictures in view as shown now, fetches again those let go,
    // and lets go of pictures past the budget.
    void look();
    void keepWithinBudget(std::pair<int, int> range);
    void letGo(QString key);
    void forgetAll();

    QString m_origin;
    QNetworkAccessManager* m_manager = nullptr;
    Request m_request;
    qint64 m_maxBytes = 0;
    QHash<QString, Held> m_held;
    qint64 m_heldBytes = 0;
    QSet<QString> m_letGo;
    QHash<QString, QList<int>> m_places;
    QSet<QString> m_pending;
    quint64 m_lookCount = 0;
    int m_characters = 0;
    bool m_fixing = false;
};
