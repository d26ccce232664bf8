#include "widgets/GateFrame.h"

#include "widgets/ScreenFit.h"

#include <QDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// What scrolls below the strip. A wrapped text in it makes the scroll area
// ask for the height the layout prefers at the width; the least height it
// takes is what must fit, so only what cannot shrink scrolls.
class ScrolledBody : public QWidget {
public:
    int heightForWidth(int width) const override
    {
        return layout() ? layout()->totalMinimumHeightForWidth(width) : QWidget::heightForWidth(width);
    }
};

} // namespace

void gateframe::styleDialog(QDialog* dialog, const QSize& size)
{
    dialog->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    dialog->setAttribute(Qt::WA_StyledBackground, true);
    dialog->setObjectName(u"gateRoot"_s);
    // A laptop's screen at its scaling may hold less than the designed height.
    dialog->setFixedSize(screenfit::fittedSize(size, QGuiApplication::primaryScreen()));
    dialog->setStyleSheet(
        u"#gateRoot{background:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 #171b22,stop:1 #0d1015);border:1px solid "
        "#262c34;border-radius:12px;}QPushButton#gateClose{color:#d0d5db;background:transparent;border:none;font-size:"
        "15px;}QPushButton#gateClose:hover{color:#ff8a75;}"_s);
}

QFrame* gateframe::addFrame(QDialog* dialog, int panelWidth, int bottomMargin, bool scrolls)
{
    auto* root = new QVBoxLayout(dialog);
    root->setObjectName(u"gateRoot"_s);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* strip = new QWidget(dialog);
    strip->setFixedHeight(40);
    auto* stripRow = new QHBoxLayout(strip);
    stripRow->setContentsMargins(0, 0, 14, 0);
    stripRow->addStretch();
    auto* close = new QPushButton(u"×"_s, strip);
    close->setObjectName(u"gateClose"_s);
    close->setFixedSize(30, 30);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    stripRow->addWidget(close);
    root->addWidget(strip);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    QWidget* holder = dialog;
    if (scrolls) {
        auto* area = new QScrollArea(dialog);
        area->setObjectName(u"gateScroll"_s);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        holder = new ScrolledBody;
        holder->setLayout(body);
        screenfit::makeScrollArea(area, holder);
        root->addWidget(area, 1);
    } else {
        root->addLayout(body, 1);
    }
    body->addStretch();
    auto* panel = new QFrame(holder);
    panel->setObjectName(u"panel"_s);
    panel->setFixedWidth(panelWidth);
    body->addWidget(panel, 0, Qt::AlignHCenter);
    body->addStretch();
    // The space under the panel is the first to go where the dialog is
    // shorter than it was laid out for.
    body->addSpacerItem(new QSpacerItem(0, bottomMargin, QSizePolicy::Minimum, QSizePolicy::Preferred));
    return panel;
}

int gateframe::wholeHeight(QDialog* dialog)
{
    QLayout* root = dialog->layout();
    if (!root)
        return dialog->height();
    const auto* area = dialog->findChild<QScrollArea*>(u"gateScroll"_s);
    QLayout* content = area && area->widget() ? area->widget()->layout() : root;
    const int width = dialog->width();
    int height = content->hasHeightForWidth() ? content->totalHeightForWidth(width) : content->totalSizeHint().height();
    // Above what scrolls lies the strip.
    if (content != root)
        height += root->itemAt(0)->sizeHint().height();
    return height;
}
