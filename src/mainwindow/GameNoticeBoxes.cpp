#include "mainwindow/GameNoticeBoxes.h"

#include "gamelink/CheatScanner.h"
#include "gamelink/GameReporter.h"
#include "gamelink/PluginMonitor.h"

#include <QMessageBox>

namespace {

// Non-modal, without a parent, gone when closed: the notices must not block
// the window the player is using, nor depend on which window is shown.
void showModeless(QMessageBox::Icon icon, const QString& title, const QString& text)
{
    auto* box = new QMessageBox(icon, title, QString(), QMessageBox::Ok);
    // The text carries what a server or the player's folder said (a
    // gateway's unauthenticated plain-HTTP answer among them): shown as
    // written, never as markup with links that open outside the launcher.
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

} // namespace

namespace GameNoticeBoxes {

void attach(GameReporter* reporter)
{
    static bool attached = false;
    if (attached || !reporter)
        return;
    attached = true;
    QObject::connect(reporter, &GameReporter::forceUpdate, reporter, [](const QString& message) {
        showModeless(QMessageBox::Warning, GameReporter::forceUpdateTitle(), GameReporter::forceUpdateText(message));
    });
    QObject::connect(reporter, &GameReporter::banned, reporter, [](const QString& message) {
        showModeless(QMessageBox::Critical, GameReporter::bannedTitle(), GameReporter::bannedText(message));
    });
}

void attach(CheatScanner* scanner)
{
    static bool attached = false;
    if (attached || !scanner)
        return;
    attached = true;
    QObject::connect(scanner, &CheatScanner::cheatUndeletable, scanner, [](const QString& path) {
        showModeless(QMessageBox::Critical, CheatScanner::undeletableTitle(), CheatScanner::undeletableText(path));
    });
}

void attach(PluginMonitor* monitor)
{
    static bool attached = false;
    if (attached || !monitor)
        return;
    attached = true;
    QObject::connect(monitor, &PluginMonitor::violation, monitor, [](const QString& reason) {
        showModeless(QMessageBox::Critical, PluginMonitor::noticeTitle(), PluginMonitor::noticeText(reason));
    });
}

} // namespace GameNoticeBoxes
