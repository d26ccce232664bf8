#include "gameaccess/SuffixPosFilter.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMargins>

SuffixPosFilter::SuffixPosFilter(QLineEdit* field, QLabel* label)
    : QObject(field)
    , m_field(field)
    , m_label(label)
{
}

void SuffixPosFilter::attach(QLineEdit* field, const QString& domain)
{
    auto* label = new QLabel(QStringLiteral("@") + domain, field);
    label->setStyleSheet(QStringLiteral("color:#8a919c;font-size:13px;"));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->adjustSize();

    QMargins margins = field->textMargins();
    margins.setRight(label->width() + 26);
    field->setTextMargins(margins);

    auto* filter = new SuffixPosFilter(field, label);
    field->installEventFilter(filter);
    filter->place();
}

void SuffixPosFilter::place()
{
    m_label->move(m_field->width() - m_label->width() - 40, (m_field->height() - m_label->height()) / 2);
    m_label->raise();
}

bool SuffixPosFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field && event->type() == QEvent::Resize)
        place();
    return false;
}
