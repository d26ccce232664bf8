#include "gamefiles/ClientDownloadDialog.h"

#include "base/AppConfig.h"
#include "base/ClientPath.h"
#include "base/Deployment.h"
#include "gamefiles/ClientFeedWorker.h"
#include "gamefiles/Download.h"
#include "hub/UpdateChecker.h"
#include "platform/Extractor.h"
#include "platform/FileCommit.h"
#include "widgets/PlainBox.h"
#include "widgets/SoundFx.h"

#include <QBuffer>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStorageInfo>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// True while an MD5 pass lets events run: no transfer or second pass may
// start from inside it.
bool s_hashPumpBusy = false;

ClientDownloadDialog::Timing s_timing;

constexpr qint64 kChunk = 1048576;
constexpr qint64 kPumpEvery = 4194304;
// What must stay free beside the download: at the start (asked about
// below it), and while installing (a consumed volume is deleted below it).
qint64 s_startReserve = 3758096384LL;
qint64 s_diskReserve = 3460300800LL;
constexpr qint64 kGiB = 1073741824LL;
qint64 s_installedMpqMin = 3221225472LL;

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QString gb(qint64 bytes, int decimals)
{
    return QString::number(double(bytes) / double(kGiB), 'f', decimals);
}

// A size as the player reads it: in GB from one GB up, below that in MB, so
// a small package does not read as nothing.
QString sizeText(qint64 bytes, int decimals)
{
    if (bytes >= kGiB)
        return gb(bytes, decimals) + u" GB"_s;
    return QString::number(double(bytes) / 1048576.0, 'f', decimals) + u" MB"_s;
}

// A finished volume takes its name without ever being copied: where the
// system refuses the rename (the file held open by another program), Qt's
// rename would copy gigabytes on the GUI thread instead of letting the retry
// come.
bool renameWithoutCopy(const QString& from, const QString& to)
{
    return kestal::platform::renameWithoutCopy(from.toStdString(), to.toStdString());
}

} // namespace

void ClientDownloadDialog::setTimingForTest(const Timing& timing)
{
    s_timing = timing;
}

void ClientDownloadDialog::setInstalledMpqMinForTest(qint64 bytes)
{
    s_installedMpqMin = bytes;
}

void ClientDownloadDialog::setDiskReservesForTest(qint64 atStart, qint64 whileInstalling)
{
    s_startReserve = atStart;
    s_diskReserve = whileInstalling;
}

ClientDownloadDialog::ClientDownloadDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(u"下载游戏客户端"_s);
    setModal(true);
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint);
    setMinimumWidth(560);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);
    summaryLabel = new QLabel(this);
    summaryLabel->setTextFormat(Qt::PlainText);
    summaryLabel->setWordWrap(true);
    layout->addWidget(summaryLabel);
    auto* dirRow = new QHBoxLayout;
    dirRow->addWidget(new QLabel(u"安装到"_s, this));
    dirRow->addStretch(1);
    chooseDirButton = new QPushButton(u"选择目录"_s, this);
    // As high as the dialog's other buttons: the style sheet pads no button
    // vertically, which would leave this one as high as its text.
    chooseDirButton->setFixedHeight(36);
    dirRow->addWidget(chooseDirButton);
    layout->addLayout(dirRow);
    progressBar = new QProgressBar(this);
    progressBar->setRange(0, 1000);
    progressBar->setValue(0);
    layout->addWidget(progressBar);
    statusLabel = new QLabel(this);
    statusLabel->setTextFormat(Qt::PlainText);
    statusLabel->setWordWrap(true);
    layout->addWidget(statusLabel);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    startButton = new QPushButton(u"开始下载"_s, this);
    closeButton = new QPushButton(u"关闭"_s, this);
    buttons->addWidget(startButton);
    buttons->addWidget(closeButton);
    layout->addLayout(buttons);
    startButton->setObjectName(u"btnPrimary"_s);
    closeButton->setObjectName(u"btnSecondary"_s);
    for (QPushButton* b : { startButton, closeButton }) {
        b->setFixedHeight(36);
        b->setCursor(Qt::PointingHandCursor);
    }
    setStyleSheet(
        u"QDialog { background:#171a24; }QLabel { color:#e8e6e3; font-size:14px; }QProgressBar { background:#12141c; "
        "border:1px solid #2c3040; border-radius:5px; text-align:center; color:#e8e6e3; height:22px; "
        "}QProgressBar::chunk { background:#d9a94a; border-radius:4px; }QPushButton { background:#242c38; "
        "color:#e8e6e3; border:none; border-radius:5px; padding:0 16px; font-size:13px; }QPushButton:hover { "
        "background:#37455a; }QPushButton:disabled { color:#6b7280; }QPushButton#btnPrimary { background:#d9a94a; "
        "color:#171a24; font-weight:600; }QPushButton#btnPrimary:disabled { background:#3a4050; color:#6b7280; }"_s);

    destDir = QCoreApplication::applicationDirPath() + u"/Wow"_s;
    const QString chosen = AppConfig::userSettings().value(u"client_dir"_s).toString();
    if (!chosen.isEmpty() && QFileInfo(chosen).isDir())
        destDir = chosen;
    if (qEnvironmentVariableIsSet("VANTOR_DL_DEST"))
        destDir = QString::fromLocal8Bit(qgetenv("VANTOR_DL_DEST"));
    summaryLabel->setText(u"目录：%1"_s.arg(destDir));

    network = new QNetworkAccessManager(this);
    network->setTransferTimeout(s_timing.transferTimeoutMs);
    speedTimer = new QTimer(this);
    speedTimer->setInterval(1000);
    watchdogTimer = new QTimer(this);
    watchdogTimer->setInterval(s_timing.watchdogMs);
    autoResumeTimer = new QTimer(this);
    autoResumeTimer->setInterval(s_timing.autoResumeMs);
    autoResumeTimer->setSingleShot(true);
    retryTimer = new QTimer(this);
    retryTimer->setSingleShot(true);
    connect(retryTimer, &QTimer::timeout, this, &ClientDownloadDialog::onRetryDue);
    connect(speedTimer, &QTimer::timeout, this, [this] {
        const qint64 now = nowMs();
        if (tickStartMs > 0 && tickBytes > 0 && state == Running && now > tickStartMs) {
            const double mbs = double(tickBytes) * 1000.0 / double(now - tickStartMs) / 1048576.0;
            statusLabel->setText(statusText + u"  |  %1 MB/s"_s.arg(QString::number(mbs, 'f', 1)));
        }
        tickBytes = 0;
        tickStartMs = now;
    });
    connect(watchdogTimer, &QTimer::timeout, this, &ClientDownloadDialog::onWatchdog);
    connect(autoResumeTimer, &QTimer::timeout, this, [this] {
        if (state == Paused && !closing && !vols.isEmpty())
            beginOrResume();
    });
    watchdogTimer->start();

    connect(chooseDirButton, &QPushButton::clicked, this, &ClientDownloadDialog::chooseDir);
    connect(startButton, &QPushButton::clicked, this, [this] {
        autoResumeRounds = 0;
        beginOrResume();
    });
    connect(closeButton, &QPushButton::clicked, this, &ClientDownloadDialog::stopForClose);

    runningMd5 = std::make_shared<QCryptographicHash>(QCryptographicHash::Md5);
    transferThread = new QThread(this);
    transferThread->setObjectName(u"client-transfer"_s);
    transfer = new ClientTransferWorker;
    transfer->moveToThread(transferThread);
    connect(transferThread, &QThread::finished, transfer, &QObject::deleteLater);
    connect(transfer, &ClientTransferWorker::received, this, &ClientDownloadDialog::onTransferReceived);
    connect(transfer, &ClientTransferWorker::ended, this, &ClientDownloadDialog::onTransferEnded);
    transferThread->start();

    workerThread = new QThread(this);
    workerThread->setObjectName(u"client-feed"_s);
    worker = new ClientFeedWorker;
    worker->moveToThread(workerThread);
    connect(workerThread, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &ClientFeedWorker::runStarted, this, [this](int run) {
        if (run == extractorRun)
            extractorPhase = ExtractorPhase::Running;
    });
    connect(worker, &ClientFeedWorker::volumeMissing, this, &ClientDownloadDialog::onVolumeMissing);
    connect(worker, &ClientFeedWorker::fed, this, [this](int run) {
        if (run == extractorRun && alive())
            lastProgressMs = nowMs();
    });
    connect(worker, &ClientFeedWorker::volumeFed, this, &ClientDownloadDialog::onVolumeFed);
    connect(worker, &ClientFeedWorker::readFailed, this, [this](int run) {
        if (run == extractorRun && alive())
            failWith(u"读取分卷失败（存储设备已断开？），请检查后点「继续下载」"_s);
    });
    connect(worker, &ClientFeedWorker::output, this, [this](int run, const QByteArray& text) {
        if (run != extractorRun)
            return;
        if (extractorOutput.size() > 8192)
            extractorOutput = extractorOutput.right(4096);
        extractorOutput += QString::fromLocal8Bit(text);
    });
    connect(worker, &ClientFeedWorker::runError, this, [this](int run, int error) {
        if (run == extractorRun)
            onExtractorError(error);
    });
    connect(worker, &ClientFeedWorker::runFinished, this, [this](int run, int exitCode, bool crashed) {
        if (run != extractorRun)
            return;
        extractorPhase = ExtractorPhase::Ended;
        extractCrashed = crashed;
        extractExitCode = exitCode;
        extractorOutput = extractorOutput.trimmed();
        finishExtract();
    });
    connect(worker, &ClientFeedWorker::volumeVerified, this, &ClientDownloadDialog::onVolumeVerified);
    connect(worker, &ClientFeedWorker::installFinished, this, [this] {
        if (alive())
            becomeReady(u"下载完成！游戏路径已自动设置，去首页点「进入游戏」"_s, u"下载完成"_s,
                u"游戏客户端已就绪，路径已自动设置。"_s);
    });
    workerThread->start();

    settleIfInstalled();
    fetchManifest();
}

ClientDownloadDialog::~ClientDownloadDialog()
{
    closing = true;
    cleanupActive();
    setAwake(false);
    transferThread->quit();
    transferThread->wait();
    workerThread->quit();
    workerThread->wait();
    // Downloads first: their replies belong to the network manager, which
    // would otherwise go before them.
    qDeleteAll(findChildren<Download*>(Qt::FindDirectChildrenOnly));
}

void ClientDownloadDialog::beginOrResumeForTest()
{
    testMode = true;
    QTimer::singleShot(0, this, &ClientDownloadDialog::beginOrResume);
}

int ClientDownloadDialog::retryWaitMs() const
{
    return retryTimer->isActive() ? retryTimer->interval() : -1;
}

void ClientDownloadDialog::endRetryWaitForTest()
{
    if (!retryTimer->isActive())
        return;
    retryTimer->stop();
    onRetryDue();
}

bool ClientDownloadDialog::alive() const
{
    return state == Running && !closing;
}

QString ClientDownloadDialog::volPath(int i) const
{
    return destDir + u"/_qzvdl/"_s + vols.at(i).name;
}

QString ClientDownloadDialog::sevenZipPath() const
{
    return QString::fromStdString(kestal::platform::sevenZipPath(QCoreApplication::applicationDirPath().toStdString()));
}

QString ClientDownloadDialog::systemTar() const
{
    return QString::fromStdString(kestal::platform::systemTarPath());
}

qint64 ClientDownloadDialog::freeBytes() const
{
    // The folder may not exist yet: ask about its nearest existing parent.
    QString probe = destDir;
    while (!probe.isEmpty() && !QFileInfo::exists(probe)) {
        const QString parent = QFileInfo(probe).absolutePath();
        if (parent == probe)
            break;
        probe = parent;
    }
    const QStorageInfo info(probe);
    return info.isValid() && info.isReady() ? info.bytesAvailable() : -1;
}

bool ClientDownloadDialog::completeOnDisk(int i) const
{
    const QFileInfo f(volPath(i));
    return f.isFile() && f.size() == vols.at(i).size;
}

bool ClientDownloadDialog::installed() const
{
    const QFileInfo mpq(destDir + u"/Data/common.MPQ"_s);
    return QFileInfo::exists(destDir + u"/Wow.exe"_s) && mpq.isFile() && mpq.size() > s_installedMpqMin
        && QFileInfo::exists(destDir + u"/Data/patch.MPQ"_s);
}

bool ClientDownloadDialog::hasLeftovers() const
{
    if (QFileInfo::exists(destDir + u"/.kestal_ok"_s))
        return false;
    const QDir dl(destDir + u"/_qzvdl"_s);
    if (!dl.exists())
        return false;
    QStringList patterns { u"*.part"_s };
    if (vols.isEmpty())
        patterns << u"qzvc.*"_s;
    for (const Vol& v : vols)
        patterns << v.name;
    return !dl.entryList(patterns, QDir::Files).isEmpty();
}

void ClientDownloadDialog::setStatus(const QString& text)
{
    statusText = text;
    statusLabel->setText(text);
    dlLog(text);
}

void ClientDownloadDialog::updateBar()
{
    if (totalBytes >= 1)
        progressBar->setValue(int(doneBytes * 1000 / totalBytes));
}

void ClientDownloadDialog::setAwake(bool on)
{
    if (keepAwake == on)
        return;
    keepAwake = on;
    kestal::platform::setKeepAwake(on);
}

void ClientDownloadDialog::dlLog(const QString& message)
{
    const QString dir = destDir + u"/_qzvdl"_s;
    if (!QFileInfo(dir).isDir())
        return;
    QFile log(dir + u"/dl.log"_s);
    if (!log.open(QIODevice::Append | QIODevice::Text))
        return;
    log.write(u"[%1] %2\n"_s.arg(QTime::currentTime().toString(u"HH:mm:ss.zzz"_s), message).toUtf8());
}

void ClientDownloadDialog::setControls()
{
    const bool enabled = state == Idle || state == Paused || state == Failed;
    const bool refused = state == Failed && vols.isEmpty() && manifestRefused;
    startButton->setEnabled(enabled && !refused);
    // A ready client leaves another folder to choose.
    chooseDirButton->setEnabled(enabled || state == Done);
    if (state == Done && offerInstalled) {
        startButton->setEnabled(true);
        startButton->setText(u"使用这个客户端"_s);
    } else if (state == Done)
        startButton->setText(u"已完成"_s);
    else if (refused)
        startButton->setText(u"无法下载"_s);
    else if (state == Failed && vols.isEmpty())
        startButton->setText(u"重试"_s);
    else if (state == Paused)
        startButton->setText(u"继续下载"_s);
    else
        startButton->setText(downloadIndex < 1 ? u"开始下载"_s : u"继续下载"_s);
}

void ClientDownloadDialog::failWith(const QString& text)
{
    setStatus(text);
    SoundFx::play(SoundFx::Error);
    cleanupActive();
    state = Failed;
    setAwake(false);
    setControls();
}

void ClientDownloadDialog::cleanupActive()
{
    if (activeReply) {
        activeReply = 0;
        transferShared->cancelled = true;
        transferShared.reset();
        // Waited for, so that nothing reaches the partial file once this
        // returns: at most the slice being written is left to finish.
        QMetaObject::invokeMethod(transfer, &ClientTransferWorker::abort, Qt::BlockingQueuedConnection);
        // The running hash went with the transfer; a new run starts its own.
        runningMd5 = std::make_shared<QCryptographicHash>(QCryptographicHash::Md5);
        hashedBytes = 0;
    }
    autoResumeTimer->stop();
    retryTimer->stop();
    if (extractorPhase != ExtractorPhase::None) {
        // An extractor that may still run is waited for, so that it never
        // writes into the folder beside the next one.
        const bool live = extractorPhase != ExtractorPhase::Ended;
        extractorRun = 0;
        extractorPhase = ExtractorPhase::None;
        QMetaObject::invokeMethod(
            worker, &ClientFeedWorker::endRun, live ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
    }
    if (verifyStop)
        *verifyStop = true;
    extractorRunning = false;
}

// ---------------------------------------------------------------- manifest

void ClientDownloadDialog::fetchManifest()
{
    // A dialog whose manifest failed stays Failed while it asks again, so its
    // button keeps reading "重试" until the answer comes.
    downloadIndex = feedIndex = 0;
    doneBytes = tickBytes = hashedBytes = 0;
    manifestRefused = false;
    setControls();

    QUrl url(Deployment::current().fileServerUrl + u"/api/files/client/pkg/manifest.json"_s);
    if (qEnvironmentVariableIsSet("VANTOR_DL_MANIFEST")) {
        const QString custom = qEnvironmentVariable("VANTOR_DL_MANIFEST");
        if (UpdateChecker::isAllowedDownloadUrl(custom))
            url = QUrl(custom);
        else
            qDebug().noquote() << u"[DL] VANTOR_DL_MANIFEST 非白名单域, 忽略"_s;
    }
    auto* download = new Download(network, this);
    auto* body = new QBuffer(download);
    body->open(QIODevice::WriteOnly);
    Download::Request request;
    request.url = url;
    request.maxBytes = 4 << 20;
    request.idleTimeoutMs = s_timing.manifestTimeoutMs;
    connect(download, &Download::finished, this, [this, download, body] {
        download->deleteLater();
        if (state == Running || closing)
            return;
        const int status = download->httpStatus();
        const bool fetched = download->failure() == Download::Failure::None && status == 200;
        // An installed client needs no manifest on disk: the answer only
        // names the package's size.
        if (settleIfInstalled()) {
            if (fetched)
                parseManifest(body->data());
            return;
        }
        if (fetched && parseManifest(body->data())) {
            QDir().mkpath(destDir + u"/_qzvdl"_s);
            QFile stored(destDir + u"/_qzvdl/manifest.json"_s);
            if (stored.open(QIODevice::WriteOnly | QIODevice::Truncate))
                stored.write(body->data());
            scanResumeState();
            return;
        }
        const ClientManifest::Verdict fetchedVerdict = manifestVerdict;
        QFile stored(destDir + u"/_qzvdl/manifest.json"_s);
        if (stored.open(QIODevice::ReadOnly) && parseManifest(stored.readAll())) {
            scanResumeState();
            setStatus(statusText + u"（离线模式：用不了下载，可先解压已在本机的部分）"_s);
            return;
        }
        state = Failed;
        SoundFx::play(SoundFx::Error);
        // A manifest that came whole but cannot be used comes the same at
        // the next ask: only the server's operator can mend it.
        QString refusal;
        if (download->failure() == Download::Failure::TooLarge)
            refusal = u"客户端清单过大，已拒绝下载，请联系管理员"_s;
        else if (fetched && fetchedVerdict == ClientManifest::Verdict::BadSignature)
            refusal = u"客户端清单签名校验失败（可能被篡改），已拒绝下载，请联系管理员"_s;
        else if (fetched && fetchedVerdict == ClientManifest::Verdict::BadVolume)
            refusal = u"客户端清单内容有误，已拒绝下载，请联系管理员"_s;
        manifestRefused = !refusal.isEmpty();
        // The folder stays in view: a player may choose another before retrying.
        if (manifestRefused)
            summaryLabel->setText(u"%1\n目录：%2"_s.arg(refusal, destDir));
        else
            summaryLabel->setText(u"清单校验失败，请点「重试」再试一次\n目录：%1"_s.arg(destDir));
        QDir().mkpath(destDir + u"/_qzvdl"_s);
        dlLog(u"清单获取失败 status=%1"_s.arg(status));
        setControls();
    });
    download->start(request, body);
}

bool ClientDownloadDialog::parseManifest(const QByteArray& body)
{
    const ClientManifest manifest = ClientManifest::parse(body, Deployment::current().manifestRsaModulus);
    vols = manifest.vols;
    totalBytes = manifest.totalBytes;
    manifestVerdict = manifest.verdict;
    if (manifest.verdict == ClientManifest::Verdict::BadSignature) {
        dlLog(u"manifest 签名校验失败, 拒绝"_s);
        qDebug().noquote() << u"[DL] manifest signature verify FAILED, reject"_s;
    }
    if (!manifest.accepted())
        return false;
    summaryLabel->setText(
        u"客户端共 %1，分 %2 个部分自动下载，建议磁盘剩余 %3 GB 以上。\n目录：%4"_s.arg(sizeText(totalBytes, 2),
            QString::number(vols.size()), QString::number(double(totalBytes) / double(kGiB) + 3.5, 'f', 1), destDir));
    return true;
}

void ClientDownloadDialog::scanResumeState()
{
    if (settleIfInstalled())
        return;
    state = Idle;
    downloadIndex = 0;
    while (downloadIndex < vols.size() && completeOnDisk(downloadIndex))
        ++downloadIndex;
    doneBytes = 0;
    for (int i = 0; i < downloadIndex; ++i)
        doneBytes += vols.at(i).size;
    for (int i = downloadIndex; i < vols.size(); ++i) {
        const QFileInfo part(volPath(i) + u".part"_s);
        if (part.isFile())
            doneBytes += part.size();
    }
    updateBar();
    if (doneBytes < 1)
        setStatus(u"就绪，点「开始下载」。下载可随时中断，下次自动接着下"_s);
    else
        setStatus(u"检测到上次已下载 %1，点「继续下载」接着下"_s.arg(sizeText(doneBytes, 1)));
    setControls();
}

// ---------------------------------------------------------------- start

void ClientDownloadDialog::beginOrResume()
{
    if (installed() && !hasLeftovers()) {
        ClientPath::store(destDir + u"/Wow.exe"_s);
        becomeReady(u"客户端已就绪，无需重新下载"_s, u"已就绪"_s,
            u"检测到游戏客户端已完整安装在本目录，直接去首页点「进入游戏」即可。"_s);
        return;
    }
    if (vols.isEmpty()) {
        fetchManifest();
        return;
    }
    autoResumeTimer->stop();
    cleanupActive();
    QDir().mkpath(destDir + u"/_qzvdl"_s);

    if (!QFileInfo::exists(systemTar()) && !QFileInfo::exists(sevenZipPath())) {
        SoundFx::play(SoundFx::Error);
        plainbox::exec(this, QMessageBox::Warning, u"缺少组件"_s,
            u"未找到可用的解压组件（系统 tar.exe 与 %1 均不可用），请重新安装登录器"_s.arg(sevenZipPath()));
        setStatus(u"缺少解压组件，请重新安装登录器"_s);
        state = Failed;
        setControls();
        return;
    }

    const qint64 free = freeBytes();
    const qint64 need = totalBytes + s_startReserve;
    if (free >= 0 && free < need) {
        const auto answer = QMessageBox::question(this, u"磁盘空间不足"_s,
            u"目标磁盘剩余约 %1 GB，建议 %2 GB 以上。\n空间不足可能中途失败，仍要继续吗？"_s.arg(
                gb(free, 1), gb(need, 1)),
            QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            setStatus(u"已暂停：磁盘空间不足，请清理出至少 %1 GB 后点「继续下载」"_s.arg(gb(need, 1)));
            return;
        }
    }

    doneBytes = 0;
    for (int i = 0; i < vols.size(); ++i) {
        if (completeOnDisk(i)) {
            doneBytes += vols.at(i).size;
            QFile::remove(volPath(i) + u".part"_s);
        }
    }
    downloadIndex = 0;
    while (downloadIndex < vols.size() && completeOnDisk(downloadIndex))
        ++downloadIndex;
    for (int i = downloadIndex; i < vols.size(); ++i) {
        const QFileInfo part(volPath(i) + u".part"_s);
        if (part.isFile())
            doneBytes += part.size();
    }

    retryCount = 0;
    startFailures = 0;
    runningMd5->reset();
    hashedBytes = 0;
    reverifying = false;
    setAwake(true);
    state = Running;
    closing = false;

    if (downloadIndex < vols.size() && QFileInfo::exists(volPath(downloadIndex) + u".part"_s))
        setStatus(u"正在校验续传数据…"_s);
    else if (downloadIndex >= vols.size())
        setStatus(u"分卷已在本机，直接解压（不再下载）…"_s);

    setControls();
    speedTimer->start();
    tickStartMs = 0;
    lastProgressMs = nowMs();
    updateBar();
    startExtract();
    QTimer::singleShot(0, this, &ClientDownloadDialog::downloadNext);
}

// ---------------------------------------------------------------- transfer

bool ClientDownloadDialog::pumpHashEvents()
{
    s_hashPumpBusy = true;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    s_hashPumpBusy = false;
    return alive();
}

void ClientDownloadDialog::discardPart(const QString& path)
{
    const qint64 size = QFileInfo(path).size();
    QFile::remove(path);
    doneBytes = qMax<qint64>(0, doneBytes - size);
    runningMd5->reset();
    hashedBytes = 0;
}

bool ClientDownloadDialog::hashPartGap(const QString& path, qint64 from, qint64 to)
{
    if (to <= from)
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(from))
        return false;
    if (ioBuffer.isEmpty())
        ioBuffer.resize(kChunk);
    qint64 at = from;
    qint64 sincePause = 0;
    while (at < to) {
        const qint64 n = file.read(ioBuffer.data(), qMin<qint64>(ioBuffer.size(), to - at));
        if (n <= 0)
            return false;
        runningMd5->addData(QByteArrayView(ioBuffer.constData(), n));
        at += n;
        sincePause += n;
        if (sincePause >= kPumpEvery) {
            sincePause = 0;
            if (!pumpHashEvents())
                return false;
        }
    }
    return true;
}

void ClientDownloadDialog::downloadNext()
{
    if (!alive() || activeReply || s_hashPumpBusy || retryTimer->isActive())
        return;
    while (downloadIndex < vols.size() && completeOnDisk(downloadIndex))
        ++downloadIndex;
    if (downloadIndex >= vols.size()) {
        setStatus(u"下载完成，正在解压（第 %1/%2 卷）…"_s.arg(qMin(feedIndex + 1, int(vols.size()))).arg(vols.size()));
        lastProgressMs = nowMs();
        return;
    }
    const int i = downloadIndex;
    const Vol v = vols.at(i);
    const QString p = volPath(i) + u".part"_s;
    const qint64 s = QFileInfo(p).isFile() ? QFileInfo(p).size() : 0;
    qint64 offset = 0;
    if (s == 0) {
        if (hashedBytes != 0) {
            runningMd5->reset();
            hashedBytes = 0;
        }
    } else if (s == v.size) {
        setStatus(u"正在校验分卷 %1…"_s.arg(v.name));
        runningMd5->reset();
        hashedBytes = 0;
        const bool hashed = hashPartGap(p, 0, s);
        if (!alive())
            return;
        const QString digest = QString::fromLatin1(runningMd5->result().toHex());
        if (!hashed || digest.compare(v.md5, Qt::CaseInsensitive) != 0) {
            discardPart(p);
        } else {
            QFile::remove(volPath(i));
            if (!renameWithoutCopy(p, volPath(i))) {
                scheduleRetry(u"无法保存分卷文件（被占用？）"_s);
                return;
            }
            retryCount = 0;
            downloadIndex = qMax(i + 1, downloadIndex);
            runningMd5->reset();
            hashedBytes = 0;
            updateBar();
            downloadNext();
            return;
        }
    } else if (s > v.size) {
        discardPart(p);
    } else {
        if (hashPartGap(p, hashedBytes, s)) {
            hashedBytes = s;
            offset = s;
        } else if (!alive()) {
            runningMd5->reset();
            hashedBytes = 0;
            return;
        } else if (retryCount == 0) {
            runningMd5->reset();
            hashedBytes = 0;
            scheduleRetry(u"续传分段校验未通过"_s);
            return;
        } else {
            discardPart(p);
        }
    }

    auto* part = new QFile(p);
    // Unbuffered, so a full disk shows in the write that meets it.
    if (!part->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        delete part;
        failWith(u"无法写入下载文件（磁盘已满或被占用？），请检查后点「继续下载」"_s);
        return;
    }
    part->moveToThread(transferThread);

    Download::Request request;
    request.url = QUrl(v.url);
    request.resumeFrom = offset;
    request.maxBytes = v.size; // more than the volume is wrong whatever comes next
    request.idleTimeoutMs = s_timing.transferTimeoutMs;
    request.headers.append(qMakePair(QByteArray("User-Agent"), QByteArray("KestalLauncher")));
    const int ticket = ++transferTickets;
    activeReply = ticket;
    transferIndex = i;
    transferBase = hashedBytes;
    transferShared = std::make_shared<ClientTransferWorker::Shared>();
    setStatus(u"下载 %1/%2：%3"_s.arg(i + 1).arg(vols.size()).arg(v.name));
    lastProgressMs = nowMs();
    QMetaObject::invokeMethod(transfer,
        [w = transfer, ticket, request, size = v.size, part, md5 = std::exchange(runningMd5, nullptr),
            shared = transferShared] { w->start(ticket, request, size, part, md5, shared); });
}

void ClientDownloadDialog::onTransferReceived(int ticket)
{
    if (ticket != activeReply)
        return;
    transferShared->reportQueued = false;
    countReceived(transferShared->unreported.exchange(0));
}

void ClientDownloadDialog::countReceived(qint64 size)
{
    if (size <= 0)
        return;
    hashedBytes += size;
    doneBytes += size;
    tickBytes += size;
    lastProgressMs = nowMs();
    updateBar();
}

void ClientDownloadDialog::onTransferEnded(int ticket, const ClientTransferWorker::Outcome& outcome)
{
    if (ticket != activeReply)
        return;
    activeReply = 0;
    runningMd5 = outcome.md5;
    // What the last report of new bytes did not carry yet.
    countReceived(transferShared->unreported.exchange(0));
    transferShared.reset();
    hashedBytes = transferBase + outcome.written;
    if (outcome.answer != ClientTransferWorker::Answer::Accepted)
        onAnswerRefused(transferIndex, outcome);
    else
        onTransferFinished(transferIndex, outcome);
}

// The answer was not taken: none of its body reached the partial file.
void ClientDownloadDialog::onAnswerRefused(int i, const ClientTransferWorker::Outcome& outcome)
{
    if (!alive())
        return;
    const QString p = volPath(i) + u".part"_s;
    switch (outcome.answer) {
    case ClientTransferWorker::Answer::Accepted:
        break;
    case ClientTransferWorker::Answer::ServerError:
        scheduleRetry(u"服务器返回 %1"_s.arg(outcome.status));
        break;
    case ClientTransferWorker::Answer::Misplaced:
        discardPart(p);
        scheduleRetry(u"续传数据错位，重下本卷"_s);
        break;
    case ClientTransferWorker::Answer::Incomplete:
        discardPart(p);
        scheduleRetry(u"服务器响应不完整"_s);
        break;
    case ClientTransferWorker::Answer::Unexpected:
        scheduleRetry(u"响应异常"_s);
        break;
    case ClientTransferWorker::Answer::StartOver:
        discardPart(p);
        downloadNext();
        break;
    }
}

void ClientDownloadDialog::onTransferFinished(int i, const ClientTransferWorker::Outcome& outcome)
{
    if (!alive())
        return;
    if (outcome.failure == Download::Failure::SinkFailed) {
        failWith(u"磁盘空间不足或存储设备已断开，请检查后点「继续下载」"_s);
        return;
    }
    const Vol& v = vols.at(i);
    const QString p = volPath(i) + u".part"_s;
    const qint64 s = QFileInfo(p).size();
    const int status = outcome.status;
    const QString digest = QString::fromLatin1(runningMd5->result().toHex());
    dlLog(u"fin idx=%1 code=%2 psize=%3/%4 hash=%5"_s.arg(i).arg(status).arg(s).arg(v.size).arg(digest.left(8)));
    lastProgressMs = nowMs();
    if (status == 416) {
        discardPart(p);
        scheduleRetry(u"续传出错，重下本卷"_s);
        return;
    }
    // Letter case carries no meaning in a hex digest; the signed text keeps
    // the manifest's own spelling.
    if (s == v.size && digest.compare(v.md5, Qt::CaseInsensitive) == 0) {
        QFile::remove(volPath(i));
        if (!renameWithoutCopy(p, volPath(i))) {
            scheduleRetry(u"无法保存分卷文件（被占用？）"_s);
            return;
        }
        retryCount = 0;
        hashedBytes = 0;
        downloadIndex = qMax(i + 1, downloadIndex);
        runningMd5->reset();
        updateBar();
        downloadNext();
        return;
    }
    if (s < v.size && outcome.failure != Download::Failure::TooLarge) {
        scheduleRetry(u"连接中断"_s);
        return;
    }
    discardPart(p);
    scheduleRetry(s == v.size ? u"分卷校验不符，重下本卷"_s : u"分卷数据异常，重下本卷"_s);
}

void ClientDownloadDialog::scheduleRetry(const QString& reason)
{
    if (!alive())
        return;
    const int n = ++retryCount;
    const QString why = reason.isEmpty() ? u"连接中断"_s : reason;
    if (n <= 10) {
        const int delay = s_timing.retryDelayMs[qMin(n, 4) - 1];
        const int shownSeconds = n == 1 ? 1 : n == 2 ? 2 : n == 3 ? 4 : 20;
        setStatus(why + u"，%1 秒后自动重试（%2/10）…"_s.arg(shownSeconds).arg(n));
        lastProgressMs = nowMs();
        retryTimer->start(delay);
        return;
    }
    state = Paused;
    setAwake(false);
    setControls();
    if (autoResumeRounds < 3) {
        ++autoResumeRounds;
        autoResumeTimer->start(s_timing.autoResumeMs);
        setStatus(why
            + u"。进度已自动保存，稍后会自动重试；也可点「继续下载」立即继续（若反复出现，多半是下载服务器临时繁忙，请过几分钟再试）"_s);
    } else {
        setStatus(why + u"。进度已自动保存，已停止自动重试——请检查网络后点「继续下载」"_s);
    }
}

void ClientDownloadDialog::onRetryDue()
{
    if (state == Running && !activeReply && !closing)
        downloadNext();
}

void ClientDownloadDialog::onWatchdog()
{
    if (!alive() || lastProgressMs == 0 || nowMs() - lastProgressMs < s_timing.stallMs)
        return;
    int firstMissing = 0;
    while (firstMissing < vols.size() && completeOnDisk(firstMissing))
        ++firstMissing;
    if (firstMissing < vols.size() || downloadIndex < vols.size()) {
        if (activeReply)
            return;
        lastProgressMs = nowMs();
        downloadNext();
        return;
    }
    if (reverifying)
        return;
    if (extractorPhase == ExtractorPhase::Running) {
        lastProgressMs = nowMs();
        setStatus(u"解压程序无响应，正在自动恢复…"_s);
        QMetaObject::invokeMethod(worker, &ClientFeedWorker::killRun);
    } else if (extractorPhase == ExtractorPhase::None || extractorPhase == ExtractorPhase::Ended) {
        lastProgressMs = nowMs();
        startExtract();
    }
}

// ---------------------------------------------------------------- extraction

void ClientDownloadDialog::startExtract()
{
    if (reverifying)
        return;
    if (extractorPhase == ExtractorPhase::Starting || extractorPhase == ExtractorPhase::Running)
        return;
    extractorRunning = true;
    const QString tar = systemTar();
    const QString sevenZip = sevenZipPath();
    if (sevenZipSelected == 0) {
        if (!QFileInfo::exists(tar))
            sevenZipSelected = 1;
    } else if (!QFileInfo::exists(sevenZip) && QFileInfo::exists(tar)) {
        sevenZipSelected = 0;
    }
    runUsesSevenZip = sevenZipSelected == 1;
    const QString program = runUsesSevenZip ? sevenZip : tar;
    // tar reads its input in blocks of 10 KiB unless told otherwise: a block
    // as large as the pipe takes the stream in a fraction of the reads and
    // wake-ups, which cost more CPU than the unpacking itself.
    const QStringList arguments = runUsesSevenZip
        ? QStringList { u"x"_s, u"-si"_s, u"-ttar"_s, u"-y"_s, u"-bd"_s, u"-o"_s + destDir }
        : QStringList { u"-x"_s, u"-b"_s, QString::number(kestal::platform::kExtractorPipeBytes / 512), u"-f"_s, u"-"_s,
              u"-C"_s, destDir };
    QList<ClientFeedWorker::Volume> volumes;
    for (int i = 0; i < vols.size(); ++i)
        volumes.append({ volPath(i), vols.at(i).size });
    const int run = ++extractorRuns;
    extractorRun = run;
    extractorPhase = ExtractorPhase::Starting;
    feedIndex = 0;
    extractorOutput.clear();
    QMetaObject::invokeMethod(
        worker, [w = worker, run, program, arguments, volumes] { w->startRun(run, program, arguments, volumes); });
}

void ClientDownloadDialog::onExtractorError(int error)
{
    if (closing)
        return;
    extractorRunning = false;
    if (error != QProcess::FailedToStart) {
        setStatus(u"解压组件异常退出"_s);
        return;
    }
    extractorPhase = ExtractorPhase::Ended;
    const int n = ++startFailures;
    sevenZipSelected = sevenZipSelected == 0 ? 1 : 0;
    dlLog(u"解压器启动失败(%1/2), 切换到 %2 重试"_s.arg(n).arg(sevenZipSelected == 1 ? u"7za"_s : u"系统tar"_s));
    if (n < 3) {
        QTimer::singleShot(s_timing.startRetryMs, this, [this] {
            if (state == Running && !closing && !extractorRunning)
                startExtract();
        });
        return;
    }
    setStatus(u"解压组件被安全软件拦截，请在杀毒软件里允许 Kestal 后重试"_s);
    SoundFx::play(SoundFx::Error);
    state = Failed;
    setAwake(false);
    setControls();
}

void ClientDownloadDialog::onVolumeMissing(int run, int i)
{
    if (run != extractorRun || !alive())
        return;
    downloadIndex = qMin(downloadIndex, i);
    if (!activeReply && downloadIndex < vols.size())
        downloadNext();
}

void ClientDownloadDialog::onVolumeFed(int run, int i)
{
    if (run != extractorRun || !alive())
        return;
    volConsumed(i);
    feedIndex = i + 1;
    if (downloadIndex >= vols.size())
        setStatus(u"正在解压（第 %1/%2 卷）…"_s.arg(qMin(feedIndex + 1, int(vols.size()))).arg(vols.size()));
}

void ClientDownloadDialog::volConsumed(int i)
{
    const qint64 free = freeBytes();
    if (free < 0)
        return;
    qint64 need = s_diskReserve;
    if (downloadIndex < vols.size())
        need += totalBytes - doneBytes;
    if (need > free)
        QFile::remove(volPath(i));
}

void ClientDownloadDialog::finishExtract()
{
    if (!alive())
        return;
    extractorRunning = false;
    const bool codeOk = extractExitCode == 0 || (runUsesSevenZip && extractExitCode == 1);
    if (!extractCrashed && codeOk && installed()) {
        finishAll();
        return;
    }
    const int n = ++extractFailures;
    if (extractCrashed || extractExitCode != 0) {
        sevenZipSelected = sevenZipSelected == 0 ? 1 : 0;
        dlLog(u"解压失败(crash=%1 exit=%2), 切换到 %3"_s.arg(extractCrashed ? 1 : 0)
                  .arg(extractExitCode)
                  .arg(sevenZipSelected == 1 ? u"7za"_s : u"系统tar"_s));
    }
    auto restartLater = [this] {
        QTimer::singleShot(s_timing.restartMs, this, [this] {
            if (state == Running && !closing && !extractorRunning)
                startExtract();
        });
    };
    int firstMissing = 0;
    while (firstMissing < vols.size() && completeOnDisk(firstMissing))
        ++firstMissing;
    const bool allDownloaded = downloadIndex >= vols.size() && firstMissing >= vols.size();
    if (!allDownloaded) {
        if (n <= 3)
            restartLater();
        else
            giveUpExtract();
        return;
    }
    if (n <= 2) {
        reverifying = true;
        verifyIndex = 0;
        verifyStep();
    } else if (n == 3) {
        restartLater();
    } else {
        giveUpExtract();
    }
}

void ClientDownloadDialog::giveUpExtract()
{
    const QString tail = extractorOutput.size() > 200 ? extractorOutput.right(200) : extractorOutput;
    const QString code = extractCrashed ? QString() : u"（退出码 %1）"_s.arg(extractExitCode);
    const QString output = tail.isEmpty() ? QString() : u"\n解压器输出: "_s + tail;
    setStatus(
        u"安装未完成，点「继续下载」自动重试；若反复出现，请在杀毒软件中允许 Kestal 运行，并确认磁盘剩余空间充足%1%2"_s
            .arg(code, output));
    state = Paused;
    setAwake(false);
    setControls();
    if (autoResumeRounds < 3) {
        ++autoResumeRounds;
        autoResumeTimer->start(s_timing.autoResumeMs);
    }
}

void ClientDownloadDialog::verifyStep()
{
    if (!alive()) {
        reverifying = false;
        return;
    }
    lastProgressMs = nowMs();
    if (verifyIndex >= vols.size()) {
        reverifying = false;
        downloadIndex = 0;
        while (downloadIndex < vols.size() && completeOnDisk(downloadIndex))
            ++downloadIndex;
        feedIndex = qMin(feedIndex, downloadIndex);
        QTimer::singleShot(500, this, [this] {
            if (state == Running && !activeReply && !closing)
                downloadNext();
        });
        QTimer::singleShot(2500, this, [this] {
            if (state == Running && !closing && !extractorRunning)
                startExtract();
        });
        return;
    }
    setStatus(u"正在复验分卷 %1/%2…"_s.arg(verifyIndex + 1).arg(vols.size()));
    const Vol& v = vols.at(verifyIndex);
    const int ticket = ++verifyTicket;
    verifyStop = std::make_shared<std::atomic_bool>(false);
    QMetaObject::invokeMethod(
        worker, [w = worker, ticket, path = volPath(verifyIndex), size = v.size, md5 = v.md5, stop = verifyStop] {
            w->verifyVolume(ticket, path, size, md5, stop);
        });
}

void ClientDownloadDialog::onVolumeVerified(int ticket, bool ok)
{
    if (!reverifying || ticket != verifyTicket)
        return;
    if (!alive()) {
        reverifying = false;
        return;
    }
    if (!ok) {
        const QString path = volPath(verifyIndex);
        if (QFileInfo::exists(path) && !QFile::remove(path))
            dlLog(u"坏卷删除失败(被占用?): %1"_s.arg(vols.at(verifyIndex).name));
        QFile::remove(path + u".part"_s);
    }
    ++verifyIndex;
    verifyStep();
}

void ClientDownloadDialog::finishAll()
{
    watchdogTimer->stop();
    speedTimer->stop();
    autoResumeTimer->stop();
    setAwake(false);
    // The settings store syncs its file to the disk when written, which can
    // take long enough to be seen: the worker writes it after the marker and
    // the removal of the folder, and the dialog reports done once it is in.
    QMetaObject::invokeMethod(worker,
        [w = worker, marker = QString(destDir + u"/.kestal_ok"_s), dir = QString(destDir + u"/_qzvdl"_s),
            wowPath = QString(destDir + u"/Wow.exe"_s)] { w->finishInstall(marker, dir, wowPath); });
}

void ClientDownloadDialog::becomeReady(const QString& status, const QString& title, const QString& text)
{
    state = Done;
    offerInstalled = false;
    SoundFx::play(SoundFx::Success);
    progressBar->setValue(1000);
    setStatus(status);
    setControls();
    startButton->setEnabled(false);
    chooseDirButton->setEnabled(true);
    QMessageBox::information(this, title, text);
}

bool ClientDownloadDialog::settleIfInstalled()
{
    if (state == Running || !installed() || hasLeftovers())
        return false;
    if (state == Done)
        return true;
    removeStaging();
    // Only the player's click or a finished download changes the client: one
    // found here is offered, never taken in place of the one chosen.
    offerInstalled = QFileInfo(ClientPath::stored()) != QFileInfo(destDir + u"/Wow.exe"_s);
    state = Done;
    progressBar->setValue(1000);
    // Not logged: a staging folder kept for a file of someone else's gets no
    // new log of a download that never ran.
    statusText = offerInstalled ? u"本目录已装好游戏客户端，点「使用这个客户端」设为游戏路径"_s
                                : u"客户端已就绪，无需重新下载"_s;
    statusLabel->setText(statusText);
    setControls();
    return true;
}

void ClientDownloadDialog::removeStaging()
{
    QDir dl(destDir + u"/_qzvdl"_s);
    if (!dl.exists())
        return;
    // Only what a download puts there: a file of anyone else's keeps the folder.
    QStringList patterns { u"manifest.json"_s, u"dl.log"_s, u"*.part"_s, u"qzvc.*"_s };
    for (const Vol& v : vols)
        patterns << v.name;
    for (const QString& name : dl.entryList(patterns, QDir::Files | QDir::Hidden))
        dl.remove(name);
    QDir().rmdir(dl.path());
}

// ---------------------------------------------------------------- folder and closing

void ClientDownloadDialog::chooseDir()
{
    const QString chosen = QFileDialog::getExistingDirectory(
        this, u"选择客户端安装目录"_s, QFileInfo(destDir).absolutePath(), QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty())
        return;
    const QString next = chosen + u"/Wow"_s;
    if (next == destDir)
        return;
    cleanupActive();
    destDir = next;
    AppConfig::userSettings().setValue(u"client_dir"_s, destDir);
    summaryLabel->setText(u"目录：%1"_s.arg(destDir));
    // What was ready was the other folder's client.
    const bool wasDone = state == Done;
    if (wasDone)
        state = Idle;
    if (!vols.isEmpty())
        scanResumeState();
    else if (!settleIfInstalled() && wasDone) {
        progressBar->setValue(0);
        setStatus(u"就绪，点「开始下载」。下载可随时中断，下次自动接着下"_s);
        setControls();
    }
}

void ClientDownloadDialog::closeSequence()
{
    closing = true;
    state = Paused;
    cleanupActive();
    watchdogTimer->stop();
    speedTimer->stop();
    setAwake(false);
    reject();
}

void ClientDownloadDialog::stopForClose()
{
    if (closing) {
        closeSequence();
        return;
    }
    if (!testMode && state == Running) {
        const auto answer = QMessageBox::question(this, u"下载中"_s,
            u"下载可随时中断，已下载部分会保留，下次打开接着下。确定关闭吗？"_s, QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    }
    closeSequence();
}

void ClientDownloadDialog::reject()
{
    if (closing) {
        QDialog::reject();
        return;
    }
    stopForClose();
}

void ClientDownloadDialog::closeEvent(QCloseEvent* event)
{
    if (!closing && !testMode && state == Running) {
        const auto answer = QMessageBox::question(this, u"下载中"_s,
            u"下载可随时中断，已下载部分会保留，下次打开接着下。确定关闭吗？"_s, QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            event->ignore();
            return;
        }
    }
    if (!closing)
        closeSequence();
    if (isVisible())
        event->ignore();
    else
        event->accept();
}
