// The support chat's pictures: kept within a budget however many the staff
// send, each keeping its place when let go, fetched again when it comes back
// into view, and none kept once the chat is cleared.
#include "base/WebPicture.h"
#include "community/TicketChatView.h"
#include "gamefiles/MiniHttpServer.h"
#include "support/TestPictures.h"

#include <QApplication>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QtMath>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 60000;

// What the document's resources hold for `urls`, each picture once.
qint64 heldByDocument(const QTextDocument* document, const QStringList& urls)
{
    QSet<qint64> seen;
    qint64 bytes = 0;
    for (const QString& url : urls) {
        const QImage picture = document->resource(QTextDocument::ImageResource, QUrl(url)).value<QImage>();
        if (!picture.isNull() && !seen.contains(picture.cacheKey())) {
            seen.insert(picture.cacheKey());
            bytes += picture.sizeInBytes();
        }
    }
    return bytes;
}

} // namespace

class tst_TicketChatView : public QObject {
    Q_OBJECT

private slots:
    // Twenty tall attachments (2.7 MiB each at the width drawn) stay within
    // the budget; those let go keep their room, and the first comes back
    // whole when the player scrolls up to it.
    void picturesWithinTheBudget()
    {
        const QByteArray tall = testpictures::png(640, 5120);
        MiniHttpServer host;
        host.setHandler([&](const MiniHttpServer::Request&) {
            MiniHttpServer::Reply reply;
            reply.body = tall;
            return reply;
        });
        QVERIFY(host.listen(QHostAddress::LocalHost));
        QNetworkAccessManager network;
        TicketChatView view;
        view.setPictureSource(
            host.origin(), &network,
            [](const QUrl& url) {
                QNetworkRequest request(url);
                webpicture::prepare(request);
                return request;
            },
            webpicture::kMaxBytes);
        view.resize(500, 400);
        view.show();
        const int count = 20;
        QStringList urls;
        for (int i = 0; i < count; ++i) {
            urls << host.origin() + u"/p%1.png"_s.arg(i);
            view.append(u"<p>第%1条</p><img src=\"%2\" width=\"300\"/>"_s.arg(QString::number(i), urls.last()));
        }
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
        QTRY_VERIFY_WITH_TIMEOUT(host.requests().size() >= count && webpicture::isIdleForTest(), kWaitMs);
        QTest::qWait(50);

        const qint64 whole = qint64(qCeil(300 * view.devicePixelRatioF())) * 2400 * 4;
        QVERIFY(count * whole > TicketChatView::kHeldBytes);
        QVERIFY2(heldByDocument(view.document(), urls) <= TicketChatView::kHeldBytes,
            qPrintable(QString::number(heldByDocument(view.document(), urls))));
        QVERIFY(view.heldPictureBytes() <= TicketChatView::kHeldBytes);
        // Every picture takes its room, held or not, also laid out again.
        view.resize(view.width() + 40, view.height());
        QApplication::processEvents();
        const qreal height = view.document()->size().height();
        QVERIFY2(height >= count * 2400, qPrintable(QString::number(height)));

        view.verticalScrollBar()->setValue(0);
        QTRY_COMPARE_WITH_TIMEOUT(
            view.document()->resource(QTextDocument::ImageResource, QUrl(urls.first())).value<QImage>().sizeInBytes(),
            whole, kWaitMs);
        QVERIFY(heldByDocument(view.document(), urls) <= TicketChatView::kHeldBytes);
        QCOMPARE(view.document()->size().height(), height);

        view.clear();
        QCOMPARE(view.heldPictureBytes(), 0);
    }
};

QTEST_MAIN(tst_TicketChatView)
#include "tst_ticketchatview.moc"
