#include "gamefiles/FontLibrary.h"

#include "base/Deployment.h"
#include "gamefiles/Download.h"
#include "widgets/GateFrame.h"
#include "widgets/ScreenFit.h"

#include <QBuffer>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

const QRegularExpression& kSafeFontName()
{
    // Anchored on the whole text: "$" alone would also accept a trailing line feed.
    static const QRegularExpression re(QRegularExpression::anchoredPattern(u"[A-Za-z0-9_-]+\\.ttf"_s));
    return re;
}

// A font is kept in memory whole before it is checked; no library font
// comes near this.
constexpr qint64 kMaxFontBytes = 64 << 20;
constexpr qint64 kMaxListBytes = 1 << 20;
constexpr int kListTimeoutMs = 15000;
constexpr int kFontTimeoutMs = 1800000;
int s_fontTimeoutForTestMs = 0;

} // namespace

QList<FontListEntry> fontlibrary::parse(const QByteArray& body, const QRegularExpression& safeName)
{
    QList<FontListEntry> out;
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isArray())
        return out;
    for (const QJsonValue& v : doc.array()) {
        const QJsonObject o = v.toObject();
        const QString file = o.value(u"file"_s).toString();
        if (!safeName.match(file).hasMatch())
            continue;
        out.append({ o.value(u"name"_s).toString(), file });
    }
    return out;
}

Download* fontlibrary::start(QNetworkAccessManager* network, const QString& path, const FetchLimits& limits,
    QObject* context, std::function<void(bool ok, const QByteArray& body)> done)
{
    auto* download = new Download(network, context);
    auto* buffer = new QBuffer(download);
    buffer->open(QIODevice::WriteOnly);
    Download::Request request;
    request.url = QUrl(Deployment::current().fileServerUrl + u"/api/files/fonts/"_s + path);
    request.withFileKey = true;
    request.idleTimeoutMs = limits.idleMs;
    request.overallTimeoutMs = limits.overallMs;
    request.maxBytes = limits.maxBytes;
    QObject::connect(download, &Download::finished, context, [download, buffer, done = std::move(done)] {
        download->deleteLater();
        done(download->succeeded(), buffer->data());
    });
    download->start(request, buffer);
    return download;
}

bool fontlibrary::fetch(
    QNetworkAccessManager* network, const QString& path, const FetchLimits& limits, QByteArray* body)
{
    QEventLoop loop;
    bool ok = false;
    bool ended = false;
    start(network, path, limits, &loop, [&](bool success, const QByteArray& data) {
        ok = success;
        *body = data;
        ended = true;
        loop.quit();
    });
    if (!ended)
        loop.exec();
    return ok;
}

QVBoxLayout* fontlibrary::buildFrame(QDialog* dialog, const QSize& size)
{
    gateframe::styleDialog(dialog, size);
    auto* form = new QVBoxLayout(gateframe::addFrame(dialog, 400, 28, true));
    form->setContentsMargins(30, 24, 30, 22);
    form->setSpacing(8);
    return form;
}

void fontlibrary::fitHeight(QDialog* dialog)
{
    // Never taller than the screen's free area: there the form scrolls.
    const QSize need(dialog->width(), gateframe::wholeHeight(dialog));
    const int height = screenfit::fittedSize(need, QGuiApplication::primaryScreen()).height();
    if (height > dialog->height())
        dialog->setFixedHeight(height);
}

FontLibraryDialog::FontLibraryDialog(
    QWidget* parent, const QSize& size, const QString& titleText, const QString& subtitleText)
    : QDialog(parent)
{
    m_form = fontlibrary::buildFrame(this, size);
    QWidget* panel = m_form->parentWidget();
    auto* title = new QLabel(titleText, panel);
    title->setObjectName(u"heroTitle"_s);
    title->setAlignment(Qt::AlignCenter);
    m_form->addWidget(title);
    auto* sub = new QLabel(subtitleText, panel);
    sub->setObjectName(u"heroSub"_s);
    sub->setWordWrap(true);
    sub->setAlignment(Qt::AlignCenter);
    m_form->addWidget(sub);
    m_form->addSpacing(4);
}

FontLibraryDialog::~FontLibraryDialog()
{
    // Downloads first: their replies belong to the network manager.
    qDeleteAll(findChildren<Download*>(Qt::FindDirectChildrenOnly));
}

void FontLibraryDialog::finishForm()
{
    QWidget* panel = m_form->parentWidget();
    m_form->addSpacing(6);
    auto* apply = new QPushButton(u"保存并应用"_s, panel);
    apply->setObjectName(u"btnPrimary"_s);
    apply->setCursor(Qt::PointingHandCursor);
    m_form->addWidget(apply);
    auto* restore = new QPushButton(u"恢复默认字体"_s, panel);
    restore->setObjectName(u"btnSecondary"_s);
    restore->setCursor(Qt::PointingHandCursor);
    m_form->addWidget(restore);
    m_status = new QLabel(panel);
    m_status->setObjectName(u"lobbyStatusText"_s);
    m_status->setWordWrap(true);
    m_status->setTextFormat(Qt::PlainText);
    m_form->addWidget(m_status);
    connect(apply, &QPushButton::clicked, this, [this] { applySelection(); });
    connect(restore, &QPushButton::clicked, this, [this] { restoreDefault(); });
    fontlibrary::fitHeight(this);
}

QNetworkAccessManager* FontLibraryDialog::network()
{
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    return m_network;
}

void FontLibraryDialog::loadLibrary(const std::function<void()>& show)
{
    m_status->setText(u"正在获取字体库…"_s);
    // Only silence fails it, as a slow line must not; the size cap ends a
    // server that trickles bytes.
    const fontlibrary::FetchLimits limits { kListTimeoutMs, 0, kMaxListBytes };
    fontlibrary::start(network(), u"fonts.json"_s, limits, this, [this, show](bool ok, const QByteArray& body) {
        if (!ok) {
            m_status->setText(u"字体库获取失败，请检查网络后重开本窗口"_s);
            return;
        }
        m_entries = fontlibrary::parse(body, kSafeFontName());
        if (m_entries.isEmpty()) {
            m_status->setText(u"字体库为空"_s);
            return;
        }
        show();
        m_status->clear();
    });
}

bool FontLibraryDialog::fetchFont(const QString& file, QByteArray* body)
{
    // Only silence fails it: a large font over a slow line may take long.
    const fontlibrary::FetchLimits limits { s_fontTimeoutForTestMs > 0 ? s_fontTimeoutForTestMs : kFontTimeoutMs, 0,
        kMaxFontBytes };
    return fontlibrary::fetch(network(), file, limits, body) && !body->isEmpty();
}

void FontLibraryDialog::setFontTimeoutForTest(int idleMs)
{
    s_fontTimeoutForTestMs = idleMs;
}

void FontLibraryDialog::reject()
{
    if (m_busy)
        return;
    QDialog::reject();
}

void FontLibraryDialog::closeEvent(QCloseEvent* event)
{
    if (m_busy) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
