#include "gameaccess/FramelessDialog.h"

#include "widgets/GateFrame.h"
#include "widgets/ScaledPicture.h"
#include "widgets/ScreenFit.h"
#include "widgets/Theme.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <future>

namespace {

// A label that keeps its whole text and shows as much of it as
// kStatusMaxLines lines of its current width hold.
class StatusLabel : public QLabel {
public:
    explicit StatusLabel(QWidget* parent)
        : QLabel(parent)
    {
    }

    void setFullText(const QString& text)
    {
        m_full = text;
        refit();
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        refit();
    }
    void showEvent(QShowEvent* event) override
    {
        QLabel::showEvent(event);
        refit();
    }
    void changeEvent(QEvent* event) override
    {
        QLabel::changeEvent(event);
        // The "err" state re-polishes the label, which may change its font.
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
            refit();
    }

private:
    void refit()
    {
        // A hidden label has no width of its own yet: cut only what is shown.
        const int width = contentsRect().width() - 2 * margin();
        const QString shown = isVisible() && width > 0 ? fitted(width) : m_full;
        // A tip takes text that looks like markup for rich text: the
        // server's words go in escaped, so they read as written.
        setToolTip(shown == m_full ? QString() : Qt::convertFromPlainText(m_full, Qt::WhiteSpaceNormal));
        if (text() != shown)
            setText(shown);
    }

    // The text cut to kStatusMaxLines lines of `width`, the last one ending
    // in "…"; the text itself when it fits.
    QString fitted(int width) const
    {
        QTextLayout layout(m_full, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        QList<QString> lines;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            lines << m_full.mid(line.textStart(), line.textLength());
        }
        layout.endLayout();
        if (lines.size() <= FramelessDialog::kStatusMaxLines)
            return m_full;

        // Explicit line ends, so the label does not wrap the kept lines anew.
        QStringList kept;
        for (int i = 0; i < FramelessDialog::kStatusMaxLines - 1; ++i)
            kept << lines.at(i).trimmed();
        QString rest;
        for (qsizetype i = FramelessDialog::kStatusMaxLines - 1; i < lines.size(); ++i)
            rest += lines.at(i);
        kept << fontMetrics().elidedText(rest.simplified(), Qt::ElideRight, width);
        return kept.join(QLatin1Char('\n'));
    }

    QString m_full;
};

// The login dialog's part of the background, cut ahead at its window's size
// in device pixels for the ratios 1 and 2: a fraction of the whole picture's
// decode, which the dialog's first frame would otherwise wait for.
struct Cut {
    QString path;
    QSize size;
};
const Cut kCuts[] = {
    { QStringLiteral(":/assets/bg_gate.jpg"), { 460, 700 } },
    { QStringLiteral(":/assets/bg_gate@2x.jpg"), { 920, 1400 } },
};

// The smallest cut that covers `target` with the same shape (to the pixel
// that rounding the device size may add), or null.
const Cut* cutFor(const QSize& target)
{
    for (const Cut& cut : kCuts) {
        const qint64 skew = qint64(target.width()) * cut.size.height() - qint64(target.height()) * cut.size.width();
        if (target.width() <= cut.size.width() && target.height() <= cut.size.height()
            && std::abs(skew) <= std::max(cut.size.width(), cut.size.height()))
            return &cut;
    }
    return nullptr;
}

struct Decoded {
    QImage picture;
    QPoint origin;
};

// At most one background decoded ahead, with the device size it is for.
struct Prefetched {
    QMutex mutex;
    QSize target;
    std::future<Decoded> decoding;
};

Prefetched& prefetched()
{
    static Prefetched p;
    return p;
}

// A dialog designed at `size` on the screen it opens on: a laptop's screen
// at its scaling may hold less than the designed height.
QSize shownSize(const QSize& size)
{
    return screenfit::fittedSize(size, QGuiApplication::primaryScreen());
}

QSize deviceSize(const QSize& size, qreal dpr)
{
    return { int(std::lround(size.width() * dpr)), int(std::lround(size.height() * dpr)) };
}

// Tiles the grain over `picture` as if from the corner of the whole picture,
// which lies at -`origin`.
void addGrain(QImage& picture, const QPoint& origin)
{
    const QImage grain = QImage(FramelessDialog::grainPath()).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (grain.isNull() || picture.isNull())
        return;
    QPainter p(&picture);
    for (int y = -(origin.y() % grain.height()); y < picture.height(); y += grain.height()) {
        for (int x = -(origin.x() % grain.width()); x < picture.width(); x += grain.width())
            p.drawImage(x, y, grain);
    }
}

// The picture with its grain, ready to show; the grain is composed here, off
// the GUI thread when prefetched, so the first paint only converts it.
Decoded decode(const QSize& target)
{
    Decoded d;
    const Cut* cut = cutFor(target);
    if (!cut) {
        d.picture = ScaledPicture::decodeCentred(Theme::kBackgroundPath, target, true, &d.origin);
    } else {
        d.picture = ScaledPicture::decodeCentred(cut->path, target, true);
        // The grain keeps the place it has over the whole picture.
        const QSize covering
            = QImageReader(Theme::kBackgroundPath).size().scaled(target, Qt::KeepAspectRatioByExpanding);
        d.origin = QPoint((covering.width() - target.width()) / 2, (covering.height() - target.height()) / 2);
    }
    addGrain(d.picture, d.origin);
    return d;
}

// The prefetched picture when it was made for `target`, else one decoded now.
Decoded takeOrDecode(const QSize& target)
{
    {
        Prefetched& p = prefetched();
        QMutexLocker lock(&p.mutex);
        if (p.decoding.valid() && p.target == target)
            return p.decoding.get();
    }
    return decode(target);
}

} // namespace

void FramelessDialog::prefetchBackground(const QSize& size)
{
    const QSize target = deviceSize(shownSize(size), qApp->devicePixelRatio());
    if (target.isEmpty())
        return;
    Prefetched& p = prefetched();
    QMutexLocker lock(&p.mutex);
    if (p.decoding.valid())
        p.decoding.wait();
    p.target = target;
    p.decoding = std::async(std::launch::async, decode, target);
    static bool waitAtExit = false;
    if (!waitAtExit) {
        waitAtExit = true;
        // A decode still under way must not outlive the application object.
        qAddPostRoutine([] {
            Prefetched& p = prefetched();
            QMutexLocker lock(&p.mutex);
            if (p.decoding.valid())
                p.decoding.wait();
        });
    }
}

QString FramelessDialog::grainPath()
{
    return qEnvironmentVariable("VANTOR_GRAIN", QStringLiteral("lo")) == QLatin1StringView("hi")
        ? QStringLiteral(":/assets/tex/grain_hi.png")
        : QStringLiteral(":/assets/tex/grain_lo.png");
}

void FramelessDialog::setStatusText(QLabel* label, const QString& text)
{
    if (auto* status = dynamic_cast<StatusLabel*>(label))
        status->setFullText(text);
    else
        label->setText(text);
}

FramelessDialog::FramelessDialog(const QSize& size, QWidget* parent)
    : QDialog(parent)
{
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setFixedSize(shownSize(size));
    setStyleSheet(QStringLiteral("QPushButton#gateClose{color:#d0d5db;background:transparent;border:none;font-size:"
                                 "15px;}QPushButton#gateClose:hover{color:#ff8a75;}"));
    // The background is composed at the first paint: a dialog that is built
    // but never shown (the login dialog behind the screenshot and automation
    // faces) holds no picture.
}

void FramelessDialog::makeBg()
{
    m_bgMade = true;
    m_bgCached = QPixmap();
    const qreal dpr = devicePixelRatioF();
    const QSize target = deviceSize(size(), dpr);
    if (target.width() < 1 || target.height() < 1)
        return;
    // Only the part the window shows is kept: the overhang of the covering
    // picture would be cut off when drawn anyway.
    Decoded decoded = takeOrDecode(target);
    if (decoded.picture.isNull())
        return;
    QPixmap composed = QPixmap::fromImage(std::move(decoded.picture));
    composed.setDevicePixelRatio(dpr);
    m_bgCached = composed;
}

QFrame* FramelessDialog::buildFrame(int bottomMargin)
{
    return gateframe::addFrame(this, 380, bottomMargin, true);
}

QWidget* FramelessDialog::buildStatusRow(QWidget* parent, QWidget* lead, QLabel** label)
{
    auto* row = new QWidget(parent);
    // One line high at rest; a longer text makes the row grow.
    row->setMinimumHeight(22);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    if (lead) {
        lead->setParent(row);
        layout->addWidget(lead, 0, Qt::AlignVCenter);
    }
    auto* status = new StatusLabel(row);
    status->setObjectName(QStringLiteral("lobbyStatusText"));
    // Server messages land here: never markup.
    status->setTextFormat(Qt::PlainText);
    status->setWordWrap(true);
    layout->addWidget(status, 1);
    *label = status;
    return row;
}

void FramelessDialog::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
    QDialog::mousePressEvent(event);
}

void FramelessDialog::mouseMoveEvent(QMouseEvent* event)
{
    if ((event->buttons() & Qt::LeftButton) && !m_dragOffset.isNull())
        move(event->globalPosition().toPoint() - m_dragOffset);
    QDialog::mouseMoveEvent(event);
}

void FramelessDialog::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    // Hidden by the program, a dialog may stay so for the session (the login
    // dialog behind the main window): it keeps no picture, a copy of its
    // area (its window's buffer goes too, see HiddenWindowBuffers). The next
    // show decodes it again. A window the system hid (minimised) keeps it.
    if (event->spontaneous())
        return;
    m_bgMade = false;
    m_bgCached = QPixmap();
}

void FramelessDialog::paintEvent(QPaintEvent*)
{
    if (!m_bgMade)
        makeBg();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(0.5, 0.5, width() - 1, height() - 1), 12, 12);
    p.setClipPath(path);
    if (!m_bgCached.isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const qreal ratio = m_bgCached.devicePixelRatio();
        p.drawPixmap(QPointF((width() - m_bgCached.width() / ratio) / 2, (height() - m_bgCached.height() / ratio) / 2),
            m_bgCached);
    } else {
        p.fillRect(rect(), QColor(0x18, 0x1b, 0x24));
        const QPixmap grain(grainPath());
        if (!grain.isNull())
            p.drawTiledPixmap(rect(), grain, QPoint(0, 0));
    }
    p.setClipping(false);
    p.setPen(QPen(QColor(0x2a, 0x31, 0x38), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}
