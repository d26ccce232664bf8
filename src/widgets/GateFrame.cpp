#include "widgets/GateFrame.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

void gateframe::styleDialog(QDialog* dialog, const QSize& size)
{
    dialog->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    dialog->setAttribute(Qt::WA_StyledBackground, true);
    dialog->setObjectName(u"gateRoot"_s);
    dialog->setFixedSize(size);
    dialog->setStyleSheet(
        u"#gateRoot{background:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 #171b22,stop:1 #0d1015);border:1px solid "
        "#262c34;border-radius:12px;}QPushButton#gateClose{color:#d0d5db;background:transparent;border:none;font-size:"
        "15px;}QPushButton#gateClose:hover{color:#ff8a75;}"_s);
}

QFrame* gateframe::addFrame(QDialog* dialog, int panelWidth, int bottomMargin)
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
    body->setContentsMargins(0, 0, 0, bottomMargin);
    body->addStretch();
    auto* panel = new QFrame(dialog);
    panel->setObjectName(u"panel"_s);
    panel->setFixedWidth(panelWidth);
    body->addWidget(panel, 0, Qt::AlignHCenter);
    body->addStretch();
    root->addLayout(body, 1);
    return panel;
}
