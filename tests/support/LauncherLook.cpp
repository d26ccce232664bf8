#include "support/LauncherLook.h"

#include "base/AppConfig.h"
#include "mainwindow/MainWindow.h"
#include "widgets/Theme.h"
#include "widgets/ThemeHome.h"
#include "widgets/ThemeRoom.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFontDatabase>
#include <QPaintEngine>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>

#include <climits>
#include <cmath>
#include <utility>

namespace testui {

namespace {

// Paints nothing: notes the pen of every text drawn.
class TextPens : public QPaintEngine {
public:
    TextPens()
        : QPaintEngine(QPaintEngine::AllFeatures)
    {
    }
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override { }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override { }
    // Qt's two defaults call each other.
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override { }
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override { }
    void drawTextItem(const QPointF&, const QTextItem& item) override
    {
        drawn.append({ item.text(), painter()->pen().color() });
    }
    Type type() const override { return QPaintEngine::User; }

    QList<std::pair<QString, QColor>> drawn;
};

class TextPenDevice : public QPaintDevice {
public:
    explicit TextPenDevice(const QSize& size)
        : size(size)
    {
    }
    QPaintEngine* paintEngine() const override { return &pens; }

    mutable TextPens pens;

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return size.width();
        case PdmHeight:
            return size.height();
        case PdmWidthMM:
            return size.width() * 254 / 960;
        case PdmHeightMM:
            return size.height() * 254 / 960;
        case PdmNumColors:
            return INT_MAX;
        case PdmDepth:
            return 32;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        default: // the resolutions
            return 96;
        }
    }

private:
    QSize size;
};

} // namespace

QColor textColour(QWidget* w, const QString& text)
{
    TextPenDevice device(w->size());
    w->render(&device);
    for (const auto& [drawn, colour] : std::as_const(device.pens.drawn)) {
        if (drawn.contains(text))
            return colour;
    }
    return {};
}

bool registerLauncherFonts()
{
    static const bool registered = [] {
        bool all = true;
        for (const char* path : { ":/assets/fonts/VantorWenKai-Regular.ttf", ":/assets/fonts/JetBrainsMono-Regular.ttf",
                 ":/assets/fonts/lucide.ttf", ":/assets/fonts/PangMenZhengDaoBiaoTi.ttf",
                 ":/assets/fonts/HarmonyOS_Sans_SC.ttf" })
            all = QFontDatabase::addApplicationFont(QString::fromLatin1(path)) >= 0 && all;
        return all;
    }();
    return registered;
}

bool useLauncherFonts()
{
    const bool registered = registerLauncherFonts();
    QFont font = QApplication::font();
    font.setFamilies({ QStringLiteral("Vantor WenKai") });
    QApplication::setFont(font);
    return registered;
}

bool applyLook()
{
    const bool fonts = useLauncherFonts();
    Theme::applyLinkColours();
    qApp->setStyleSheet(Theme::qss() + ThemeRoom::qss() + ThemeHome::qss());
    return fonts;
}

bool hasBlend(const QImage& image, const QRect& area, const QColor& background, const QColor& colour, double coverage,
    int tolerance)
{
    const double span[3] = { double(colour.red() - background.red()), double(colour.green() - background.green()),
        double(colour.blue() - background.blue()) };
    const double length2 = span[0] * span[0] + span[1] * span[1] + span[2] * span[2];
    if (length2 == 0)
        return false;
    const QRect within = area.intersected(image.rect());
    for (int y = within.top(); y <= within.bottom(); ++y) {
        for (int x = within.left(); x <= within.right(); ++x) {
            const QColor p = image.pixelColor(x, y);
            const double d[3] = { double(p.red() - background.red()), double(p.green() - background.green()),
                double(p.blue() - background.blue()) };
            const double t = (d[0] * span[0] + d[1] * span[1] + d[2] * span[2]) / length2;
            if (t < coverage || t > 1.0 + double(tolerance) / 255.0)
                continue;
            bool onLine = true;
            for (int c = 0; c < 3 && onLine; ++c)
                onLine = std::abs(d[c] - t * span[c]) <= tolerance;
            if (onLine)
                return true;
        }
    }
    return false;
}

void onNextModal(QObject* context, std::function<void(QWidget*)> fn)
{
    auto* timer = new QTimer(context);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, fn] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        fn(modal);
    });
    timer->start();
}

QString shownToolTip(const QString& tip)
{
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument shown;
    shown.setHtml(tip);
    return shown.toPlainText();
}

bool wholeInWindow(const QWidget* w)
{
    QRect r = w->rect();
    for (const QWidget* p = w; !p->isWindow(); p = p->parentWidget()) {
        r.translate(p->pos());
        if (!p->parentWidget()->rect().contains(r))
            return false;
    }
    return true;
}

namespace {

// Whether all of the height of `w` lies inside every widget above it: a
// window narrower than its page scrolls sideways.
bool wholeHeightInWindow(const QWidget* w)
{
    QRect r = w->rect();
    for (const QWidget* p = w; !p->isWindow(); p = p->parentWidget()) {
        r.translate(p->pos());
        const QRect outer = p->parentWidget()->rect();
        if (r.top() < outer.top() || r.bottom() > outer.bottom())
            return false;
    }
    return true;
}

} // namespace

QString nestedScrollBars(const QWidget* window)
{
    const auto scrolls = [window](const QAbstractScrollArea* area) {
        const QScrollBar* bar = area->verticalScrollBar();
        return area->isVisibleTo(window) && bar->isVisibleTo(window) && bar->maximum() > 0;
    };
    for (const QAbstractScrollArea* inner : window->findChildren<QAbstractScrollArea*>()) {
        if (!scrolls(inner))
            continue;
        for (const QWidget* p = inner->parentWidget(); p && p != window; p = p->parentWidget()) {
            const auto* outer = qobject_cast<const QAbstractScrollArea*>(p);
            if (outer && scrolls(outer))
                return QStringLiteral("%1 \"%2\" inside %3 \"%4\"")
                    .arg(QString::fromLatin1(inner->metaObject()->className()), inner->objectName(),
                        QString::fromLatin1(outer->metaObject()->className()), outer->objectName());
        }
    }
    return QString();
}

QString headerOutOfView(const MainWindow& window)
{
    auto* tabs = window.findChild<QTabWidget*>(QStringLiteral("navTabs"));
    const QList<const QWidget*> header { window.findChild<QWidget*>(QStringLiteral("titleBar")),
        window.findChild<QWidget*>(QStringLiteral("assetBar")), tabs ? tabs->tabBar() : nullptr };
    QStringList out;
    for (const QWidget* w : header) {
        if (!w)
            out << QStringLiteral("(missing)");
        else if (!w->isVisible() || !wholeHeightInWindow(w))
            out << (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName());
    }
    return out.join(QStringLiteral(", "));
}

void scrollTo(QWidget* w)
{
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(p);
        if (!area || !area->widget() || !area->widget()->isAncestorOf(w))
            continue;
        const QRect r(w->mapTo(area->widget(), QPoint(0, 0)), w->size());
        area->ensureVisible(r.center().x(), r.center().y(), r.width() / 2 + 1, r.height() / 2 + 1);
    }
}

std::unique_ptr<MainWindow> shownMainWindow()
{
    auto window = std::make_unique<MainWindow>(AppConfig::load(), nullptr, MainWindow::PageBuild::Now);
    QTest::ignoreMessage(QtDebugMsg, "[FileSync] 调试/自证路径, 跳过启动");
    window->enterAsKestal(QStringLiteral("ui-shot"));
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    return window;
}

void settle()
{
    for (int round = 0; round < 10; ++round)
        QCoreApplication::sendPostedEvents();
}

} // namespace testui
