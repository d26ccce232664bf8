#include "gameaccess/GateBackdrop.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>

namespace GateBackdrop {

QString grainPath()
{
    return qEnvironmentVariable("VANTOR_GRAIN", QStringLiteral("lo")) == QLatin1StringView("hi")
        ? QStringLiteral(":/assets/tex/grain_hi.png")
        : QStringLiteral(":/assets/tex/grain_lo.png");
}

QPixmap compose(const QPixmap& picture, const QPixmap& grain, const QWidget* window)
{
    if (picture.isNull())
        return {};
    const qreal dpr = window->devicePixelRatioF();
    const QSize target(int(std::lround(window->width() * dpr)), int(std::lround(window->height() * dpr)));
    if (target.width() < 1 || target.height() < 1)
        return {};
    QPixmap scaled = picture.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    if (!grain.isNull()) {
        QPainter p(&scaled);
        p.drawTiledPixmap(scaled.rect(), grain, QPoint(0, 0));
    }
    scaled.setDevicePixelRatio(dpr);
    return scaled;
}

void paint(QWidget* window, const QPixmap& cached, const QPixmap& grain)
{
    QPainter p(window);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(0.5, 0.5, window->width() - 1, window->height() - 1), 12, 12);
    p.setClipPath(path);
    if (!cached.isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const qreal ratio = cached.devicePixelRatio();
        p.drawPixmap(
            QPointF((window->width() - cached.width() / ratio) / 2, (window->height() - cached.height() / ratio) / 2),
            cached);
    } else {
        p.fillRect(window->rect(), QColor(0x18, 0x1b, 0x24));
        if (!grain.isNull())
            p.drawTiledPixmap(window->rect(), grain, QPoint(0, 0));
    }
    p.setClipping(false);
    p.setPen(QPen(QColor(0x2a, 0x31, 0x38), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

QFrame* buildFrame(QDialog* dialog, int bottomMargin)
{
    auto* root = new QVBoxLayout(dialog);
    root->setObjectName(QStringLiteral("gateRoot"));
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* titleRow = new QWidget(dialog);
    titleRow->setFixedHeight(40);
    auto* titleLayout = new QHBoxLayout(titleRow);
    titleLayout->setContentsMargins(0, 0, 14, 0);
    titleLayout->addStretch();
    auto* close = new QPushButton(QStringLiteral("×"), titleRow);
    close->setObjectName(QStringLiteral("gateClose"));
    close->setFixedSize(30, 30);
    titleLayout->addWidget(close);
    root->addWidget(titleRow);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(0, 0, 0, bottomMargin);
    body->addStretch();
    auto* panel = new QFrame(dialog);
    panel->setObjectName(QStringLiteral("panel"));
    panel->setFixedWidth(380);
    body->addWidget(panel, 0, Qt::AlignHCenter);
    body->addStretch();
    root->addLayout(body, 1);
    return panel;
}

} // namespace GateBackdrop
