// MainWindow: the server status, the system notices and the launcher update
// banner.
#include "MainWindow.h"

#include "community/GameProfileCache.h"
#include "gamefiles/SelfUpdate.h"
#include "hub/UpdateChecker.h"
#include "lan/GameSession.h"
#include "widgets/SoundFx.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QSettings>
#include <QStyle>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

constexpr int kNoticeIntervalMs = 600000;
constexpr int kPromptDelayMs = 800;
constexpr qsizetype kNoticeMaxChars = 2000;

QJsonObject parseObject(const QByteArray& body)
{
    return QJsonDocument::fromJson(body).object();
}

qint64 readId(const QJsonValue& value)
{
    if (value.isString())
        return value.toString().trimmed().toLongLong();
    if (value.isDouble())
        return qint64(value.toDouble());
    return 0;
}

} // namespace

QString MainWindow::serverStatusText(bool ok, int status, const QByteArray& body)
{
    if (ok && status == 200) {
        const QJsonObject object = parseObject(body);
        if (object.value(u"online"_s).toBool())
            return u"<span style='color:#3fd07a;'>●</span> 服务器在线 · %1人"_s.arg(
                object.value(u"onlineCount"_s).toInt());
    }
    return u"<span style='color:#8a8078;'>●</span> 服务器离线"_s;
}

QString MainWindow::noticeText(const QString& title, const QString& body)
{
    QString text = title.isEmpty() ? QString() : title + u"\n\n"_s;
    text += body.isEmpty() ? u"（详见公告）"_s : body;
    return text.left(kNoticeMaxChars);
}

void MainWindow::refreshServerStatus()
{
    GameProfileCache::kestalGet(u"/api/game-status"_s, this, [this](bool ok, int status, const QByteArray& body) {
        if (heroStatusLabel)
            heroStatusLabel->setText(serverStatusText(ok, status, body));
    });
}

void MainWindow::checkSystemNotice()
{
    if (qEnvironmentVariableIsSet("VANTOR_SHOT_MS") || qEnvironmentVariableIsSet("VANTOR_AUTOGAME")
        || accountName == u"ui-shot"_s || accountName == u"auto-probe"_s)
        return;
    const int sent = generation;
    GameProfileCache::kestalGet(u"/api/game-notice"_s, this, [this, sent](bool ok, int status, const QByteArray& body) {
        if (!loggedIn || generation != sent || !ok || status != 200)
            return;
        const QJsonObject object = parseObject(body);
        notifyLauncherUpdate(object.value(u"latest_launcher_version"_s).toString());
        if (!object.value(u"enabled"_s).toBool())
            return;
        const qint64 id = readId(object.value(u"id"_s));
        if (id <= 0)
            return;
        QSettings settings = AppConfig::userSettings();
        if (settings.value(u"notice_last_id"_s, 0).toLongLong() >= id)
            return;
        const QString text = noticeText(object.value(u"title"_s).toString(), object.value(u"body"_s).toString());
        SoundFx::play(SoundFx::Message);
        auto* box = new QMessageBox(QMessageBox::Information, u"系统消息"_s, text, QMessageBox::Ok, this);
        box->setObjectName(u"systemNoticeBox"_s);
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        box->show();
        settings.setValue(u"notice_last_id"_s, id);
    });
    if (!noticeTimer) {
        noticeTimer = new QTimer(this);
        noticeTimer->setInterval(kNoticeIntervalMs);
        connect(noticeTimer, &QTimer::timeout, this, &MainWindow::checkSystemNotice);
    }
    noticeTimer->start();
}

void MainWindow::runStartupUpdateCheck()
{
    auto* updater = new SelfUpdate(this);
    QPointer<MainWindow> self(this);
    updater->checkOnce([self](bool ok, bool newer, const KestalUpdateInfo& info, const QString& error) {
        if (!self)
            return;
        if (!ok) {
            qDebug().noquote() << u"[自更新] 检查失败:"_s << error;
            return;
        }
        if (!newer)
            return;
        g_pendingUpdate = info;
        self->showUpdateBanner(info.version, info.url, info.changelog);
        QTimer::singleShot(kPromptDelayMs, self, [self] {
            const bool idle = self->gameSession->state() == GameSession::Idle;
            SelfUpdate::runInteractive(self, g_pendingUpdate, !idle, idle);
        });
    });
}

void MainWindow::notifyLauncherUpdate(const QString& version)
{
    if (version.isEmpty() || version == g_pendingUpdate.version
        || !UpdateChecker::isNewer(version, SelfUpdate::launcherVersion()))
        return;
    auto* updater = new SelfUpdate(this);
    QPointer<MainWindow> self(this);
    QPointer<SelfUpdate> guard(updater);
    updater->checkOnce([self, guard](bool ok, bool newer, const KestalUpdateInfo& info, const QString&) {
        if (!self)
            return;
        if (guard)
            guard->deleteLater();
        if (ok && newer) {
            g_pendingUpdate = info;
            self->showUpdateBanner(info.version, info.url, info.changelog);
        }
    });
}

void MainWindow::showUpdateBanner(const QString& version, const QString& url, const QString& changelog)
{
    if (!versionLabel)
        return;
    pendingUpdateUrl = url;
    g_pendingUpdate.version = version;
    g_pendingUpdate.url = url;
    g_pendingUpdate.changelog = changelog;
    versionLabel->setTextFormat(Qt::PlainText);
    versionLabel->setText(u"发现新版本 v%1，点此下载"_s.arg(version));
    // Explicit rich text: a tip whose first line holds no tag is shown as
    // plain text, and the escaped changelog would read as entities.
    QString tip = u"点击自动更新：下载校验后自动安装并重启。<br>当前 v"_s + SelfUpdate::launcherVersion();
    if (!changelog.isEmpty()) {
        QString escaped = changelog;
        escaped.replace(u'&', u"&amp;"_s).replace(u'<', u"&lt;"_s).replace(u'>', u"&gt;"_s);
        escaped.replace(u'\n', u"<br>"_s);
        tip += u"<br>更新说明："_s + escaped;
    }
    versionLabel->setToolTip(u"<qt>"_s + tip + u"</qt>"_s);
    versionLabel->setCursor(Qt::PointingHandCursor);
    versionLabel->setProperty("update", true);
    versionLabel->style()->unpolish(versionLabel);
    versionLabel->style()->polish(versionLabel);
    versionLabel->installEventFilter(this);
}

bool MainWindow::handleBannerEvent(QEvent* event)
{
    if (pendingUpdateUrl.isEmpty())
        return false;
    if (event->type() == QEvent::MouseButtonPress)
        return true;
    if (event->type() != QEvent::MouseButtonRelease || static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
        return false;
    SelfUpdate::runInteractive(this, g_pendingUpdate, gameSession->state() != GameSession::Idle, false);
    if (versionLabel)
        versionLabel->setText(u"发现新版本 v%1，点此下载"_s.arg(g_pendingUpdate.version));
    return true;
}
