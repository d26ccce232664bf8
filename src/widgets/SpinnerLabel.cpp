#include "SpinnerLabel.h"

#include <QColor>
#include <QPainter>
#include <QPen>
#include <QTimer>

namespace {
const QColor kAccentColor(0xd9, 0xa9, 0x4a); // "#d9a94a"
}

SpinnerLabel::SpinnerLabel(QWidget* parent)
    : QWidget(parent)
    , m_timer(new QTimer(this))
{
    setFixedSize(16, 16);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();

    m_timer->setInterval(50);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void SpinnerLabel::start()
{
    // QTimer::start restarts a running timer, so a second call keeps one timer.
    m_timer->start();
    show();
    update();
}

void SpinnerLabel::stop()
{
    m_timer->stop();
    hide();
}

bool SpinnerLabel::isSpinning() const
{
    return m_timer->isActive();
}

void SpinnerLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(kAccentColor, 2);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // QPainter angles are in 1/16 degree, counter-clockwise from three o'clock.
    p.drawArc(QRect(2, 2, width() - 4, height() - 4), m_angle * 16, 90 * 16);
}
