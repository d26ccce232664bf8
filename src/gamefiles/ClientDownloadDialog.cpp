#include "ClientDownloadDialog.h"

#include <QLabel>
#include <QMetaObject>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

ClientDownloadDialog::ClientDownloadDialog(QWidget* parent)
    : QDialog(parent)
{
    setModal(true);
    setWindowTitle(u"下载游戏客户端"_s);
    setObjectName(u"clientDownloadDialog"_s);
    resize(520, 300);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 32, 32, 32);
    auto* title = new QLabel(u"游戏客户端下载"_s, this);
    title->setObjectName(u"heroTitle"_s);
    title->setAlignment(Qt::AlignCenter);
    auto* hint = new QLabel(u"客户端下载暂未开放"_s, this);
    hint->setObjectName(u"emptyHint"_s);
    hint->setAlignment(Qt::AlignCenter);
    layout->addStretch(1);
    layout->addWidget(title);
    layout->addSpacing(12);
    layout->addWidget(hint);
    layout->addStretch(1);
}

void ClientDownloadDialog::beginOrResumeForTest()
{
    testMode = true;
    QMetaObject::invokeMethod(this, &ClientDownloadDialog::beginOrResume, Qt::QueuedConnection);
}

void ClientDownloadDialog::beginOrResume()
{
    // No package manifest is fetched yet, so there is nothing to start.
}

void ClientDownloadDialog::reject()
{
    // No download ever runs yet, so closing never needs to ask.
    QDialog::reject();
}
