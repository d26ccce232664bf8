// SelfUpdate::runInteractive: the prompt, the progress dialog, the checked
// download into the staging folder and the start of the staged setup program.
#include "gamefiles/SelfUpdate.h"

#include "base/AppClosing.h"
#include "base/AppConfig.h"
#include "base/StartHold.h"
#include "gamefiles/Download.h"
#include "hub/UpdateChecker.h"
#include "platform/FileCommit.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Tees each block into the part file and the running MD5, so the setup
// program never sits whole in memory.
class PartSink : public QIODevice {
public:
    PartSink(QFile* file, QCryptographicHash* md5)
        : m_file(file)
        , m_md5(md5)
    {
        open(QIODevice::WriteOnly);
    }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length) override
    {
        if (m_file->write(data, length) != length)
            return -1;
        m_md5->addData(QByteArrayView(data, length));
        return length;
    }

private:
    QFile* m_file;
    QCryptographicHash* m_md5;
};

bool autotest()
{
    return qEnvironmentVariableIsSet("VANTOR_AUTOTEST_UPDATE");
}

void warn(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QString transferError(const Download& download)
{
    if (download.failure() == Download::Failure::None)
        return u"HTTP %1"_s.arg(download.httpStatus());
    if (download.failure() == Download::Failure::OverallTimeout || download.failure() == Download::Failure::IdleTimeout)
        return u"超时"_s;
    return QString::fromLatin1(
        QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(int(download.networkError())));
}

bool sameHost(const QUrl& a, const QUrl& b)
{
    return !a.host().isEmpty() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0;
}

// One attempt: true when the stage succeeded.
bool stageOnce(QWidget* parent, const KestalUpdateInfo& info, bool gameRunning, bool mandatory)
{
    const QString current = SelfUpdate::launcherVersion();
    SelfUpdate::autotestTrace(u"runInteractive url=%1 gameRunning=%2"_s.arg(info.url, gameRunning ? u"1"_s : u"0"_s));
    if (!autotest() && !UpdateChecker::isNewer(info.version, current)) {
        SelfUpdate::autotestTrace(u"update reject: not newer (version=%1)"_s.arg(info.version));
        return true;
    }
    if (!UpdateChecker::isAllowedDownloadUrl(info.url)) {
        warn(parent, u"更新失败"_s, u"更新地址不在允许列表内，已取消更新。"_s);
        return true;
    }
    QString prompt = u"发现新版本 v%1（当前 v%2），必须更新后才能继续使用。"_s.arg(info.version, current);
    if (!info.changelog.isEmpty())
        prompt += u"\n\n更新说明：%1"_s.arg(info.changelog);
    prompt += u"\n\n更新完成后登录器会自动重启。"_s;
    if (!autotest()) {
        if (mandatory) {
            QMessageBox box(QMessageBox::Information, u"登录器更新"_s, prompt, QMessageBox::Ok, parent);
            box.setTextFormat(Qt::PlainText);
            if (box.exec() != QMessageBox::Ok) {
                QCoreApplication::exit(0);
                return true;
            }
        } else {
            QMessageBox box(QMessageBox::Question, u"登录器更新"_s, prompt, QMessageBox::Yes | QMessageBox::No, parent);
            box.setTextFormat(Qt::PlainText);
            if (box.exec() != QMessageBox::Yes)
                return true;
        }
    }

    QDialog dialog(parent);
    dialog.setObjectName(u"selfUpdateDialog"_s);
    dialog.setModal(true);
    dialog.setWindowTitle(u"正在更新"_s);
    if (mandatory)
        dialog.setWindowFlags((dialog.windowFlags() | Qt::CustomizeWindowHint) & ~Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(&dialog);
    auto* label = new QLabel(u"下载 v%1 ..."_s.arg(info.version), &dialog);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    auto* bar = new QProgressBar(&dialog);
    bar->setRange(0, 100);
    bar->setValue(5);
    layout->addWidget(label);
    layout->addWidget(bar);

    const QString folder = QDir::toNativeSeparators(QDir(AppConfig::appDir()).absolutePath());
    const QString stage = SelfUpdate::stagingDir();
    QDir().mkpath(stage);
    const QString name = QUrl(info.url).fileName(QUrl::FullyDecoded);
    if (!SelfUpdate::isAcceptableSetupName(name)) {
        warn(parent, u"更新失败"_s, u"更新文件名异常，已取消更新。"_s);
        return true;
    }
    const QString staged = QDir(stage).filePath(name);
    const QString partPath = staged + u".part"_s;
    QFile::remove(partPath);
    QFile part(partPath);
    if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        warn(parent, u"更新失败"_s, u"无法写入 %1"_s.arg(QDir::toNativeSeparators(partPath)));
        return true;
    }

    QCryptographicHash md5(QCryptographicHash::Md5);
    PartSink sink(&part, &md5);
    auto* network = new QNetworkAccessManager(&dialog);
    auto* download = new Download(network, &dialog);
    bool staged_ok = false;
    const auto closeLater = [&dialog](int ms) { QTimer::singleShot(ms, &dialog, &QDialog::reject); };
    QObject::connect(download, &Download::received, &dialog, [&, download](qint64 written) {
        bar->setValue(SelfUpdate::progressValue(written, download->announcedBytes(), bar->value()));
    });
    QObject::connect(download, &Download::finished, &dialog, [&, download] {
        part.close();
        if (download->failure() == Download::Failure::SinkFailed) {
            QFile::remove(partPath);
            label->setText(u"写入失败(磁盘空间不足?)，稍后再试"_s);
            closeLater(2500);
            return;
        }
        if (!download->succeeded()) {
            QFile::remove(partPath);
            label->setText(u"下载失败(%1)，稍后再试"_s.arg(transferError(*download)));
            closeLater(2500);
            return;
        }
        if (!SelfUpdate::md5Matches(md5.result().toHex(), info.md5)) {
            QFile::remove(partPath);
            label->setText(u"文件校验失败，稍后再试"_s);
            closeLater(2500);
            return;
        }
        bar->setValue(96);
        label->setText(u"校验通过，准备安装..."_s);
        QFile::remove(staged);
        if (!kestal::platform::renameWithoutCopy(partPath.toStdString(), staged.toStdString())) {
            label->setText(u"暂存文件落位失败，稍后再试"_s);
            closeLater(2500);
            return;
        }
        // A downloaded file carries no execute permission where the system
        // has one; Windows ignores the flag.
        QFile::setPermissions(staged, QFile::permissions(staged) | QFile::ExeOwner | QFile::ExeUser);
        // Written last: its presence is what marks the stage complete.
        const QString readyPath = QDir(stage).filePath(u"ready.txt"_s);
        QFile ready(readyPath);
        bool marked = ready.open(QIODevice::WriteOnly | QIODevice::Truncate);
        if (marked) {
            marked = ready.write(name.toUtf8()) == name.toUtf8().size() && ready.flush();
            ready.close();
        }
        if (!marked || !QFileInfo::exists(readyPath)) {
            QFile::remove(staged);
            label->setText(u"暂存标记写入失败(磁盘/权限?)，请重启登录器重试"_s);
            closeLater(4000);
            return;
        }
        staged_ok = true;
        bar->setValue(100);
        if (gameRunning) {
            label->setText(u"新版已下载。游戏退出后，下次双击桌面图标启动时自动完成升级。"_s);
            closeLater(5000);
            return;
        }
        label->setText(u"更新完成，重启中..."_s);
        QProcess setup;
        setup.setProgram(staged);
        setup.setArguments({ u"--update"_s, u"--dir"_s, folder, u"--wait-pid"_s,
            QString::number(QCoreApplication::applicationPid()) });
        // The setup program outlives the launcher; it must not hold its output.
        setup.setStandardOutputFile(QProcess::nullDevice());
        setup.setStandardErrorFile(QProcess::nullDevice());
        if (setup.startDetached()) {
            QTimer::singleShot(600, QCoreApplication::instance(), &QCoreApplication::quit);
            return;
        }
        label->setText(u"安装器启动失败(被安全软件拦截?)，新版已暂存——下次从桌面图标启动时自动完成升级"_s);
        closeLater(5000);
    });

    Download::Request request;
    request.url = QUrl(info.url);
    request.withFileKey = sameHost(request.url, QUrl(SelfUpdate::manifestUrl()));
    // Only silence fails the transfer: a mandatory update over a slow line
    // must be able to finish, however long it takes.
    request.idleTimeoutMs = SelfUpdate::transferTimeoutMs(600000);
    download->start(request, &sink);
    dialog.exec();

    if (staged_ok)
        return true;
    // Closing the dialog early abandons the transfer.
    if (download->isRunning())
        download->abort();
    part.close();
    QFile::remove(partPath);
    if (!mandatory || autotest())
        return true;
    QMessageBox box(QMessageBox::Warning, u"登录器更新"_s,
        u"更新未完成（网络或磁盘原因）。请重试；退出后将无法使用登录器，直到更新成功。"_s, QMessageBox::NoButton,
        parent);
    QPushButton* retry = box.addButton(u"重试"_s, QMessageBox::AcceptRole);
    box.addButton(u"退出"_s, QMessageBox::RejectRole);
    box.exec();
    if (box.clickedButton() == retry)
        return false;
    QCoreApplication::exit(0);
    return true;
}

} // namespace

void SelfUpdate::runInteractive(QWidget* parent, const KestalUpdateInfo& info, bool gameRunning, bool mandatory)
{
    // A prompt now would hold the close up until the player answers it.
    if (AppClosing::underway())
        return;
    // Nor does it come while a close or a sign-out is asked: it follows the
    // answer, unless that was the close.
    QObject* context = parent ? static_cast<QObject*>(parent) : QCoreApplication::instance();
    const QPointer<QWidget> owner(parent);
    if (StartHold::defer(context, [owner, hadOwner = parent != nullptr, info, gameRunning, mandatory] {
            if (!hadOwner || owner)
                runInteractive(owner, info, gameRunning, mandatory);
        }))
        return;
    // "重试" runs the whole update again, mandatory from then on.
    while (!stageOnce(parent, info, gameRunning, mandatory))
        mandatory = true;
}
