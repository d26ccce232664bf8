// The floor with the signed-in main window's fixed needs, for bench_startup's
// memory rounds: what any program that shows that window must hold, whatever
// its pages. A window of the main window's size, its background picture
// decoded to that size and kept, the built-in fonts registered and a title
// drawn in the first of them, and one HTTPS request to the dev service, so
// that Qt Network, the TLS backend and the TLS library are mapped and used.
// The launcher's own code, widgets and lists are not in it.
//
// Run: bench_floor_needs --size WxH --picture FILE --fonts DIR
//                        [--get URL --ca PEM [--system-roots]]
// --system-roots trusts the system's roots beside PEM, as the launcher's dev
// builds do; without it PEM alone, which holds about what a release build
// holds before the system's store is read on demand. Prints
// "startup mark: ..." on stderr after the first frame (when
// KESTAL_STARTUP_MARK is set) and "needs: reply ..." when the request ends.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFontDatabase>
#include <QImageReader>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

class NeedsWindow : public QDialog {
public:
    explicit NeedsWindow(const QString& picture)
        : QDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint)
        , m_picture(picture)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        if (m_scaled.size() != size()) {
            // As the launcher keeps it: decoded covering the window, only
            // the part shown kept.
            QImageReader reader(m_picture);
            reader.setScaledSize(reader.size().scaled(size(), Qt::KeepAspectRatioByExpanding));
            const QImage covering = reader.read();
            const QPoint at((covering.width() - width()) / 2, (covering.height() - height()) / 2);
            m_scaled = QPixmap::fromImage(covering.copy(QRect(at, size())));
        }
        painter.drawPixmap(0, 0, m_scaled);
        if (!m_marked && qEnvironmentVariableIsSet("KESTAL_STARTUP_MARK")) {
            m_marked = true;
            QTimer::singleShot(0, this, [] { qInfo("startup mark: needs window shown"); });
        }
    }

private:
    QString m_picture;
    QPixmap m_scaled;
    bool m_marked = false;
};

QString valueOf(const QStringList& args, const QString& option)
{
    const qsizetype at = args.indexOf(option);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QStringList size = valueOf(args, u"--size"_s).split(u'x');
    const QString picture = valueOf(args, u"--picture"_s);
    const QString fonts = valueOf(args, u"--fonts"_s);
    if (size.size() != 2 || picture.isEmpty() || fonts.isEmpty()) {
        qCritical("usage: bench_floor_needs --size WxH --picture FILE --fonts DIR [--get URL --ca PEM "
                  "[--system-roots]]");
        return 2;
    }

    QString family;
    const QStringList files = QDir(fonts).entryList({ u"*.ttf"_s }, QDir::Files, QDir::Name);
    for (const QString& file : files) {
        const int id = QFontDatabase::addApplicationFont(QDir(fonts).filePath(file));
        if (family.isEmpty() && id >= 0)
            family = QFontDatabase::applicationFontFamilies(id).value(0);
    }

    // Measured without its picture or fonts, the figure would say less than
    // it claims: better no figure.
    if (!QImageReader(picture).canRead() || family.isEmpty()) {
        qCritical("bench_floor_needs: cannot read the picture %s or the fonts in %s", qUtf8Printable(picture),
            qUtf8Printable(fonts));
        return 1;
    }

    NeedsWindow window(picture);
    window.setFixedSize(size.at(0).toInt(), size.at(1).toInt());
    auto* layout = new QVBoxLayout(&window);
    auto* title = new QLabel(u"Kestal 启动器"_s, &window);
    QFont font(family);
    font.setPixelSize(28);
    title->setFont(font);
    layout->addWidget(title, 0, Qt::AlignCenter);
    QObject::connect(&window, &QDialog::rejected, &app, &QCoreApplication::quit);
    window.show();

    const QString url = valueOf(args, u"--get"_s);
    QNetworkAccessManager network;
    if (!url.isEmpty()) {
        QTimer::singleShot(0, &network, [&network, &args, url] {
            QNetworkRequest request { QUrl(url) };
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            const QList<QSslCertificate> ca = QSslCertificate::fromPath(valueOf(args, u"--ca"_s), QSsl::Pem);
            tls.setCaCertificates(
                args.contains(u"--system-roots"_s) ? QSslConfiguration::systemCaCertificates() + ca : ca);
            request.setSslConfiguration(tls);
            QNetworkReply* reply = network.get(request);
            QObject::connect(reply, &QNetworkReply::finished, reply, [reply] {
                // Any status will do: the handshake is what counts.
                const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                if (status.isValid())
                    qInfo("needs: reply %d", status.toInt());
                else
                    qWarning("needs: no reply: %s", qUtf8Printable(reply->errorString()));
                reply->deleteLater();
            });
        });
    }
    return QApplication::exec();
}
