// The client download end to end, isolated: the real dialog against the dev
// file server (127.0.0.11:443), a real tar stream made here with bsdtar and
// split into volumes, and the real extractors.
#include "gamefiles/ClientDownloadDialog.h"
#include "platform/Extractor.h"
#include "support/DevService.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <csignal>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kVolumeSize = 2 << 20;
const QString kPkgPath = u"/api/files/client/pkg/"_s;

QByteArray noise(qint64 size, quint32 seed)
{
    QByteArray data(qsizetype(size), Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 1;
    for (qsizetype i = 0; i < data.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = char(x);
    }
    return data;
}

constexpr qint64 kInstalledMpqMin = 3221225472LL;
// The installation check that a package of whole files passes.
constexpr qint64 kWholeMpqMin = 1 << 20;

// The files of the client that the package holds. common.MPQ is zeros between
// its two marked ends. A sparse package stores those as a hole, so the tar
// stays small while the installed client passes the real size check; only
// bsdtar restores such an entry. A whole package stores every byte, as the
// real one is made, and its common.MPQ passes only the lowered check.
struct Package {
    QTemporaryDir root;
    QString src() const { return root.filePath(u"src"_s); }
    QString vols() const { return root.filePath(u"vols"_s); }
    QStringList volumeNames;

    bool make(qint64 payload, bool sparse)
    {
        const qint64 mpqSize = (sparse ? kInstalledMpqMin : kWholeMpqMin) + 4096;
        const QString s = src();
        if (!testenv::writeFile(s + u"/Wow.exe"_s, noise(70000, 1))
            || !testenv::writeFile(s + u"/Data/patch.MPQ"_s, noise(300000, 2))
            || !testenv::writeFile(s + u"/Data/enUS/payload.bin"_s, noise(payload, 3))
            || !testenv::writeFile(s + u"/Interface/说明.txt"_s, "客户端\n"))
            return false;
        QFile mpq(s + u"/Data/common.MPQ"_s);
        if (!mpq.open(QIODevice::WriteOnly) || mpq.write("MPQ\x1a head") < 0 || !mpq.resize(mpqSize)
            || !mpq.seek(mpq.size() - 4) || mpq.write("tail") != 4)
            return false;
        mpq.close();
        QProcess tar;
        tar.start(u"bsdtar"_s,
            { u"-c"_s, u"-f"_s, root.filePath(u"pkg.tar"_s), sparse ? u"--read-sparse"_s : u"--no-read-sparse"_s,
                u"-C"_s, s, u"."_s });
        if (!tar.waitForFinished(60000) || tar.exitCode() != 0)
            return false;
        QFile whole(root.filePath(u"pkg.tar"_s));
        if (!whole.open(QIODevice::ReadOnly))
            return false;
        QDir().mkpath(vols());
        for (int i = 1; !whole.atEnd(); ++i) {
            const QString name = u"qzvc.%1"_s.arg(i, 3, 10, QChar(u'0'));
            if (!testenv::writeFile(vols() + u"/"_s + name, whole.read(kVolumeSize)))
                return false;
            volumeNames << name;
        }
        return volumeNames.size() >= 3;
    }
};

QByteArray digestOf(const QString& path, qint64 limit = -1)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    if (limit < 0)
        h.addData(&f);
    else
        h.addData(f.read(limit));
    return h.result();
}

// Every file of the package is in `dest` with the same bytes (common.MPQ:
// same size and the same marked ends).
bool sameAsPackage(const Package& pkg, const QString& dest, QString* why)
{
    QDirIterator it(pkg.src(), QDir::Files, QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        const QString from = it.next();
        const QString rel = QDir(pkg.src()).relativeFilePath(from);
        const QString to = dest + u"/"_s + rel;
        ++files;
        if (QFileInfo(from).size() != QFileInfo(to).size()) {
            *why = u"size differs: "_s + rel;
            return false;
        }
        if (rel == u"Data/common.MPQ"_s) {
            QFile a(from), b(to);
            a.open(QIODevice::ReadOnly);
            b.open(QIODevice::ReadOnly);
            const QByteArray headA = a.read(16), headB = b.read(16);
            a.seek(a.size() - 4);
            b.seek(b.size() - 4);
            if (headA != headB || a.read(4) != b.read(4)) {
                *why = u"common.MPQ differs"_s;
                return false;
            }
        } else if (digestOf(from) != digestOf(to)) {
            *why = u"content differs: "_s + rel;
            return false;
        }
    }
    return files == 5;
}

// Answers every message box the dialog opens: Yes where asked, OK otherwise.
class BoxAnswerer : public QObject {
public:
    BoxAnswerer()
    {
        m_timer.setInterval(20);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            titles << box->windowTitle();
            QAbstractButton* button = box->button(QMessageBox::Yes);
            if (!button)
                button = box->button(QMessageBox::Ok);
            if (button)
                button->click();
            else
                box->accept();
        });
        m_timer.start();
    }
    QStringList titles;

private:
    QTimer m_timer;
};

struct Outcome {
    int state = -1;
    QString status;
    QString summary;
    QStringList boxes;
    QString startText;
    bool startEnabled = false;
};

// Opens the dialog on `dest`, starts it once its manifest has been judged,
// and waits until it stops running.
Outcome runDialog(const QString& dest, int timeoutMs = 120000)
{
    qputenv("VANTOR_DL_DEST", dest.toLocal8Bit());
    BoxAnswerer answerer;
    ClientDownloadDialog dialog;
    Outcome out;
    const bool judged = QTest::qWaitFor(
        [&] { return !dialog.volumes().isEmpty() || dialog.currentState() == ClientDownloadDialog::Failed; }, 30000);
    if (judged && dialog.currentState() != ClientDownloadDialog::Failed) {
        dialog.beginOrResumeForTest();
        QTest::qWait(50);
        // A run that never ends shows as Running in the outcome.
        if (!QTest::qWaitFor([&] { return dialog.currentState() != ClientDownloadDialog::Running; }, timeoutMs))
            qWarning("the download still runs");
    }
    out.state = dialog.currentState();
    out.status = dialog.currentStatus();
    const auto labels = dialog.findChildren<QLabel*>();
    out.summary = labels.isEmpty() ? QString() : labels.first()->text();
    out.boxes = answerer.titles;
    if (auto* start = dialog.findChild<QPushButton*>(u"btnPrimary"_s)) {
        out.startText = start->text();
        out.startEnabled = start->isEnabled();
    }
    return out;
}

// The fields of /proc/<pid>/stat after the command name: state, parent, ...
QList<QByteArray> procStat(qint64 pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    // The command name may hold spaces and parentheses; it ends at the last ')'.
    return line.mid(line.lastIndexOf(')') + 2).split(' ');
}

QList<qint64> childrenOf(qint64 parent)
{
    QList<qint64> found;
    for (const QString& entry : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toInt(&number);
        const QList<QByteArray> fields = number ? procStat(pid) : QList<QByteArray>();
        if (fields.size() > 1 && fields.at(1).toInt() == parent)
            found << pid;
    }
    return found;
}

// The extractors the process runs.
QList<qint64> extractorsOf(qint64 parent)
{
    QList<qint64> found;
    for (qint64 pid : childrenOf(parent)) {
        const QByteArray name = testenv::readFile(u"/proc/%1/comm"_s.arg(pid)).trimmed();
        if (name == "bsdtar" || name == "7za")
            found << pid;
    }
    return found;
}

bool gone(qint64 pid)
{
    const QList<QByteArray> fields = procStat(pid);
    return fields.isEmpty() || fields.first() == "Z";
}

// Paths of the volume requests the file server saw, with their Range.
QStringList volumeRequests(DevService& svc)
{
    QStringList out;
    for (const QJsonValue& v : svc.received(u"files"_s)) {
        const QJsonObject r = v.toObject();
        const QString path = r.value(u"path"_s).toString();
        if (!path.startsWith(kPkgPath) || path.endsWith(u"manifest.json"_s))
            continue;
        const QString range = r.value(u"headers"_s).toObject().value(u"range"_s).toString();
        out << path.mid(kPkgPath.size()) + (range.isEmpty() ? QString() : u" "_s + range);
    }
    return out;
}

QStringList entriesBeside(const QString& dest)
{
    return QDir(QFileInfo(dest).absolutePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

// The dialog's rows stand whole, top to bottom, inside it: each text as high
// as its wrapped lines need, the folder button as high as the dialog's other
// buttons. Empty when they do; else what does not.
QString unwhole(const QDialog& dialog)
{
    const auto labels = dialog.findChildren<QLabel*>();
    const auto bars = dialog.findChildren<QProgressBar*>();
    QPushButton* choose = nullptr;
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        choose = b->text() == u"选择目录"_s ? b : choose;
    auto* start = dialog.findChild<QPushButton*>(u"btnPrimary"_s);
    if (labels.size() != 3 || bars.size() != 1 || !choose || !start)
        return u"the dialog's controls are not found"_s;
    for (QLabel* label : { labels.first(), labels.last() }) {
        if (label->height() < label->heightForWidth(label->width()))
            return u"%1 px for %2 px of \"%3\""_s.arg(label->height())
                .arg(label->heightForWidth(label->width()))
                .arg(label->text());
    }
    if (choose->height() != start->height())
        return u"the folder button is %1 px high, the start button %2 px"_s.arg(choose->height()).arg(start->height());
    const QList<QWidget*> rows { labels.first(), choose, bars.first(), labels.last(), start };
    for (qsizetype i = 1; i < rows.size(); ++i) {
        if (rows.at(i - 1)->geometry().bottom() >= rows.at(i)->geometry().top())
            return u"row %1 runs into row %2"_s.arg(i - 1).arg(i);
    }
    if (start->geometry().bottom() >= dialog.height())
        return u"the buttons are cut off"_s;
    return {};
}

} // namespace

class TestClientDownload : public QObject {
    Q_OBJECT

    Package pkg;
    Package wholePkg;
    std::unique_ptr<DevService> svc;

    // The file server stops sending the second volume after `bytes`.
    bool stallSecondVolume(int bytes)
    {
        return svc
            ->knob({ { u"area"_s, u"files"_s }, { u"path"_s, QString(kPkgPath + u"qzvc.002"_s) },
                { u"action"_s, u"stall"_s }, { u"bytes"_s, bytes } })
            .value(u"ok"_s)
            .toBool();
    }

    ClientDownloadDialog::Timing shortened;

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        if (QStandardPaths::findExecutable(u"bsdtar"_s).isEmpty())
            QSKIP("bsdtar (libarchive-tools) is not installed");
        QVERIFY(pkg.make(5 << 20, true));
        QVERIFY(wholePkg.make(5 << 20, false));
        svc = std::make_unique<DevService>(QStringList { u"--areas"_s, u"files"_s });
        QVERIFY2(svc->isReady(), qPrintable(svc->error()));
        shortened.transferTimeoutMs = 1500;
        shortened.retryDelayMs[0] = shortened.retryDelayMs[1] = shortened.retryDelayMs[2] = shortened.retryDelayMs[3]
            = 50;
        shortened.startRetryMs = 50;
        shortened.restartMs = 50;
        shortened.autoResumeMs = 600000; // a paused dialog stays paused for the test to look at
        ClientDownloadDialog::setTimingForTest(shortened);
        // How full this machine's disk is must not decide what the dialog asks
        // or keeps: the reserves are set here, and by the tests of a full disk.
        ClientDownloadDialog::setDiskReservesForTest(0, 0);
    }

    void init()
    {
        QVERIFY(svc->reset());
        QVERIFY(svc->setState(u"files"_s, { { u"client_pkg"_s, QJsonObject { { u"dir"_s, pkg.vols() } } } })
                    .value(u"ok"_s)
                    .toBool(true));
        kestal::platform::setExtractorPathsForTest(std::nullopt, std::nullopt);
        QSettings(u"Kestal"_s, u"Launcher"_s).remove(u"wow_path"_s);
    }

    void installsIntoEmptyFolder()
    {
        QTemporaryDir parent;
        const QString dest = parent.filePath(u"Wow"_s);
        const Outcome out = runDialog(dest);
        QVERIFY2(out.state == ClientDownloadDialog::Done, qPrintable(out.status));
        QString why;
        QVERIFY2(sameAsPackage(pkg, dest, &why), qPrintable(why));
        QCOMPARE(testenv::readFile(dest + u"/.kestal_ok"_s), "ok"_ba);
        QVERIFY(!QFileInfo::exists(dest + u"/_qzvdl"_s));
        QCOMPARE(QSettings(u"Kestal"_s, u"Launcher"_s).value(u"wow_path"_s).toString(), dest + u"/Wow.exe"_s);
        QCOMPARE(out.status, u"下载完成！游戏路径已自动设置，去首页点「进入游戏」"_s);
        QCOMPARE(out.boxes, QStringList { u"下载完成"_s });
        QCOMPARE(out.startText, u"已完成"_s);
        QVERIFY(!out.startEnabled);
        // Every volume fetched, in order, and nothing outside the folder. A
        // busy machine may stall a reply into a re-fetch, which is the
        // download's own right; a Range that starts a volume over from its
        // first byte is not.
        QStringList firstSeen;
        for (const QString& request : volumeRequests(*svc)) {
            const QString volume = request.section(u' ', 0, 0);
            const QString range = request.section(u' ', 1);
            QVERIFY2(range.isEmpty() || !range.startsWith(u"bytes=0-"_s), qPrintable(request));
            if (!firstSeen.contains(volume))
                firstSeen << volume;
        }
        QCOMPARE(firstSeen, pkg.volumeNames);
        QCOMPARE(entriesBeside(dest), QStringList { u"Wow"_s });

        // Opened again on the installed client: ready at once, nothing fetched.
        const int before = volumeRequests(*svc).size();
        const Outcome again = runDialog(dest);
        QCOMPARE(again.state, int(ClientDownloadDialog::Done));
        QCOMPARE(again.status, u"客户端已就绪，无需重新下载"_s);
        QCOMPARE(volumeRequests(*svc).size(), before);
    }

    // Opened on a client that stands complete in its folder, the dialog says
    // so before anything is fetched or clicked, and what a finished or an
    // earlier download left in the staging folder goes; volumes that no
    // marker says were installed may be the only copy, and stay. Opening
    // never changes the game path: a client that is not the chosen one is
    // offered, and only the player's click takes it.
    void opensReadyOnAnInstalledClient_data()
    {
        QTest::addColumn<QStringList>("staged");
        QTest::addColumn<bool>("marker");
        QTest::addColumn<QString>("chosen"); // "": none; "here": this client; else a client elsewhere
        QTest::addColumn<QStringList>("stagedAfter");
        QTest::addColumn<QString>("status");
        const QString ready = u"客户端已就绪，无需重新下载"_s;
        const QString offered = u"本目录已装好游戏客户端，点「使用这个客户端」设为游戏路径"_s;
        QTest::newRow("nothing staged") << QStringList() << true << QString() << QStringList() << offered;
        QTest::newRow("the stored manifest and the log")
            << QStringList { u"manifest.json"_s, u"dl.log"_s } << false << u"here"_s << QStringList() << ready;
        QTest::newRow("volumes of a finished install") << QStringList { u"qzvc.001"_s, u"qzvc.002"_s, u"dl.log"_s }
                                                       << true << u"other"_s << QStringList() << offered;
        QTest::newRow("a file of the player's") << QStringList { u"dl.log"_s, u"notes.txt"_s } << true << u"here"_s
                                                << QStringList { u"notes.txt"_s } << ready;
        QTest::newRow("another client chosen") << QStringList() << true << u"other"_s << QStringList() << offered;
        QTest::newRow("volumes never marked installed")
            << QStringList { u"qzvc.001"_s } << false << u"other"_s
            << QStringList { u"dl.log"_s, u"manifest.json"_s, u"qzvc.001"_s }
            << u"检测到上次已下载 2.0 MB，点「继续下载」接着下"_s;
    }

    void opensReadyOnAnInstalledClient()
    {
        QFETCH(QStringList, staged);
        QFETCH(bool, marker);
        QFETCH(QString, chosen);
        QFETCH(QStringList, stagedAfter);
        QFETCH(QString, status);
        ClientDownloadDialog::setInstalledMpqMinForTest(kWholeMpqMin);
        const auto restore = qScopeGuard([] { ClientDownloadDialog::setInstalledMpqMinForTest(kInstalledMpqMin); });
        QTemporaryDir parent;
        const QString dest = parent.filePath(u"Wow"_s);
        QVERIFY(testenv::writeFile(dest + u"/Wow.exe"_s, "game")
            && testenv::writeFile(dest + u"/Data/patch.MPQ"_s, "patch")
            && testenv::writeFile(dest + u"/Data/common.MPQ"_s, QByteArray(kWholeMpqMin + 1, 'm')));
        if (marker)
            QVERIFY(testenv::writeFile(dest + u"/.kestal_ok"_s, "ok"));
        for (const QString& name : staged) {
            const QByteArray volume = testenv::readFile(pkg.vols() + u"/"_s + name);
            QVERIFY(testenv::writeFile(dest + u"/_qzvdl/"_s + name, volume.isEmpty() ? name.toUtf8() : volume));
        }
        // The game path as the player left it; the folder's own client is
        // named as another spelling of the same file.
        QString chosenPath;
        if (chosen == u"here"_s)
            chosenPath = parent.filePath(u"Wow/./Wow.exe"_s);
        else if (!chosen.isEmpty())
            chosenPath = parent.filePath(u"other/Wow.exe"_s);
        if (!chosenPath.isEmpty()) {
            QVERIFY(testenv::writeFile(parent.filePath(u"other/Wow.exe"_s), "other game"));
            QSettings(u"Kestal"_s, u"Launcher"_s).setValue(u"wow_path"_s, chosenPath);
        }
        const bool ready = status == u"客户端已就绪，无需重新下载"_s;
        const bool offered = status.contains(u"使用这个客户端"_s);

        qputenv("VANTOR_DL_DEST", dest.toLocal8Bit());
        ClientDownloadDialog dialog;
        auto* start = dialog.findChild<QPushButton*>(u"btnPrimary"_s);
        QVERIFY(start);
        if (ready || offered) {
            QCOMPARE(dialog.currentStatus(), status);
            QCOMPARE(dialog.currentState(), int(ClientDownloadDialog::Done));
        }
        QVERIFY(QTest::qWaitFor([&] { return !dialog.volumes().isEmpty(); }, 30000));
        QCOMPARE(dialog.currentStatus(), status);
        QCOMPARE(start->text(), ready ? u"已完成"_s : offered ? u"使用这个客户端"_s : u"继续下载"_s);
        QCOMPARE(start->isEnabled(), !ready);
        // Another folder can be chosen either way.
        const auto buttons = dialog.findChildren<QPushButton*>();
        QVERIFY(std::any_of(buttons.begin(), buttons.end(),
            [](const QPushButton* b) { return b->text() == u"选择目录"_s && b->isEnabled(); }));
        QCOMPARE(QDir(dest + u"/_qzvdl"_s).entryList(QDir::Files | QDir::Hidden, QDir::Name), stagedAfter);
        QCOMPARE(QFileInfo::exists(dest + u"/_qzvdl"_s), !stagedAfter.isEmpty());
        QCOMPARE(QSettings(u"Kestal"_s, u"Launcher"_s).value(u"wow_path"_s).toString(), chosenPath);
        QVERIFY(volumeRequests(*svc).isEmpty());
        if (!offered)
            return;

        // The player takes the offer: this client is the game path, and
        // the dialog says so and is done.
        BoxAnswerer answerer;
        start->click();
        QCOMPARE(QSettings(u"Kestal"_s, u"Launcher"_s).value(u"wow_path"_s).toString(), dest + u"/Wow.exe"_s);
        QCOMPARE(answerer.titles, QStringList { u"已就绪"_s });
        QCOMPARE(start->text(), u"已完成"_s);
        QVERIFY(!start->isEnabled());
    }

    // The package's size reads in MB below one GB.
    void summaryNamesThePackageSize_data()
    {
        QTest::addColumn<QList<qint64>>("sizes");
        QTest::addColumn<QString>("summary");
        QTest::newRow("under 10 MB") << QList<qint64> { 6815744 }
                                     << u"客户端共 6.50 MB，分 1 个部分自动下载，建议磁盘剩余 3.5 GB 以上。"_s;
        QTest::newRow("1.5 GB") << QList<qint64> { 536870912, 536870912, 536870912 }
                                << u"客户端共 1.50 GB，分 3 个部分自动下载，建议磁盘剩余 5.0 GB 以上。"_s;
    }

    void summaryNamesThePackageSize()
    {
        QFETCH(QList<qint64>, sizes);
        QFETCH(QString, summary);
        const QJsonArray listed = svc->state(u"files"_s).value(u"client_pkg"_s).toObject().value(u"vols"_s).toArray();
        QVERIFY(listed.size() >= int(sizes.size()));
        QJsonArray vols;
        for (qsizetype i = 0; i < sizes.size(); ++i) {
            QJsonObject v = listed.at(int(i)).toObject();
            v.insert(u"size"_s, sizes.at(i));
            vols.append(v);
        }
        svc->setState(u"files"_s, { { u"client_pkg"_s, QJsonObject { { u"vols"_s, vols } } } });
        QTemporaryDir parent;
        const QString dest = parent.filePath(u"Wow"_s);
        qputenv("VANTOR_DL_DEST", dest.toLocal8Bit());
        ClientDownloadDialog dialog;
        QVERIFY(QTest::qWaitFor([&] { return !dialog.volumes().isEmpty(); }, 30000));
        QCOMPARE(dialog.findChildren<QLabel*>().first()->text(), summary + u"\n目录："_s + dest);
    }

    // 7za unpacks a package made as the real one is: as the only extractor,
    // and after the system tar failed once every volume was in. On a disk
    // short of the reserves the player is asked first, and each volume is
    // deleted once unpacked, so 7za fetches them all again and still installs.
    void installsWithSevenZip_data()
    {
        QTest::addColumn<bool>("tarFails");
        QTest::addColumn<bool>("diskShort");
        QTest::newRow("no system tar") << false << false;
        QTest::newRow("system tar fails") << true << false;
        QTest::newRow("system tar fails, disk short of the reserves") << true << true;
    }

    void installsWithSevenZip()
    {
        QFETCH(bool, tarFails);
        QFETCH(bool, diskShort);
        if (QStandardPaths::findExecutable(u"7za"_s).isEmpty())
            QSKIP("7za (p7zip-full) is not installed");
        QVERIFY(svc->setState(u"files"_s, { { u"client_pkg"_s, QJsonObject { { u"dir"_s, wholePkg.vols() } } } })
                    .value(u"ok"_s)
                    .toBool(true));
        ClientDownloadDialog::setInstalledMpqMinForTest(kWholeMpqMin);
        constexpr qint64 kMoreThanAnyDisk = qint64(1) << 60;
        if (diskShort)
            ClientDownloadDialog::setDiskReservesForTest(kMoreThanAnyDisk, kMoreThanAnyDisk);
        const auto restore = qScopeGuard([] {
            ClientDownloadDialog::setInstalledMpqMinForTest(kInstalledMpqMin);
            ClientDownloadDialog::setDiskReservesForTest(0, 0);
        });
        QTemporaryDir parent;
        QString tar;
        if (tarFails) {
            tar = parent.filePath(u"fail-tar"_s);
            QVERIFY(testenv::writeFile(tar, "#!/bin/sh\ncat >/dev/null\nexit 1\n"));
            QFile::setPermissions(tar, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        kestal::platform::setExtractorPathsForTest(tar.toStdString(), std::nullopt);
        const QString dest = parent.filePath(u"Wow"_s);
        const Outcome out = runDialog(dest);
        QVERIFY2(out.state == ClientDownloadDialog::Done, qPrintable(out.status));
        QString why;
        QVERIFY2(sameAsPackage(wholePkg, dest, &why), qPrintable(why));
        QCOMPARE(
            out.boxes, diskShort ? (QStringList { u"磁盘空间不足"_s, u"下载完成"_s }) : QStringList { u"下载完成"_s });
        QCOMPARE(volumeRequests(*svc), diskShort ? wholePkg.volumeNames + wholePkg.volumeNames : wholePkg.volumeNames);
    }

    // A volume left on disk with the right size but a damaged tar header
    // unpacks without an error and without Wow.exe; the check of every
    // volume that follows finds it, and it is fetched again.
    void reverificationFetchesADamagedVolumeAgain()
    {
        const QByteArray stream = testenv::readFile(pkg.root.filePath(u"pkg.tar"_s));
        qsizetype header = -1;
        for (qsizetype at = 0; at + 512 <= stream.size(); at += 512) {
            if (stream.mid(at, 100).split('\0').first() == "./Wow.exe") {
                header = at;
                break;
            }
        }
        QVERIFY(header >= 0);
        const QString damaged = pkg.volumeNames.at(int(header / kVolumeSize));
        QByteArray volume = testenv::readFile(pkg.vols() + u"/"_s + damaged);
        volume[header % kVolumeSize] = 'X';
        QTemporaryDir parent;
        const QString dest = parent.filePath(u"Wow"_s);
        QVERIFY(testenv::writeFile(dest + u"/_qzvdl/"_s + damaged, volume));

        const Outcome out = runDialog(dest);
        QVERIFY2(out.state == ClientDownloadDialog::Done, qPrintable(out.status));
        QString why;
        QVERIFY2(sameAsPackage(pkg, dest, &why), qPrintable(why));
        QStringList expected = pkg.volumeNames;
        expected.removeOne(damaged);
        QCOMPARE(volumeRequests(*svc), expected << damaged);
    }

    // Closing while the extractor runs ends it before the dialog is gone.
    void closingEndsTheExtractor()
    {
        QVERIFY(stallSecondVolume(300000));
        QTemporaryDir parent;
        qputenv("VANTOR_DL_DEST", parent.filePath(u"Wow"_s).toLocal8Bit());
        ClientDownloadDialog dialog;
        QVERIFY(QTest::qWaitFor([&] { return !dialog.volumes().isEmpty(); }, 30000));
        dialog.beginOrResumeForTest();
        QVERIFY(QTest::qWaitFor([] { return !extractorsOf(QCoreApplication::applicationPid()).isEmpty(); }, 30000));
        dialog.reject();
        QCOMPARE(dialog.currentState(), int(ClientDownloadDialog::Paused));
        QCOMPARE(extractorsOf(QCoreApplication::applicationPid()), QList<qint64>());
    }

    // Closed while a volume's bytes still come in: what reached the partial
    // file stays, nothing is written to it once the dialog is closed, and
    // the next opening resumes from its size with a running hash that
    // matches it, so the volume is fetched no third time.
    void closingMidVolumeKeepsWhatArrived()
    {
        QVERIFY(stallSecondVolume(1800000));
        QTemporaryDir parent;
        const QString dest = parent.filePath(u"Wow"_s);
        const QString part = dest + u"/_qzvdl/qzvc.002.part"_s;
        qint64 left = -1;
        {
            qputenv("VANTOR_DL_DEST", dest.toLocal8Bit());
            ClientDownloadDialog dialog;
            QVERIFY(QTest::qWaitFor([&] { return !dialog.volumes().isEmpty(); }, 30000));
            dialog.beginOrResumeForTest();
            QVERIFY(QTest::qWaitFor([&] { return QFileInfo(part).size() > 0; }, 30000));
            dialog.reject();
            QCOMPARE(dialog.currentState(), int(ClientDownloadDialog::Paused));
            left = QFileInfo(part).size();
            QTest::qWait(200);
        }
        QCOMPARE(QFileInfo(part).size(), left);
        QVERIFY(left > 0 && left <= 1800000);

        const Outcome out = runDialog(dest);
        QVERIFY2(out.state == ClientDownloadDialog::Done, qPrintable(out.status));
        QString why;
        QVERIFY2(sameAsPackage(pkg, dest, &why), qPrintable(why));
        QCOMPARE(volumeRequests(*svc).filter(u"qzvc.002"_s),
            (QStringList { u"qzvc.002"_s, u"qzvc.002 bytes=%1-"_s.arg(left) }));
    }

    // The answer to a volume request is judged before any of its body is
    // written (a volume of 1000 bytes).
    void judgesAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<QByteArray>("length");
        QTest::addColumn<int>("answer");
        using A = ClientTransferWorker::Answer;
        QTest::newRow("whole volume") << 200 << qint64(0) << QByteArray() << "1000"_ba << int(A::Accepted);
        QTest::newRow("not found") << 404 << qint64(0) << QByteArray() << "9"_ba << int(A::ServerError);
        QTest::newRow("resumed") << 206 << qint64(400) << "bytes 400-999/1000"_ba
                                 << "600"_ba << int(A::Accepted);
        QTest::newRow("resumed elsewhere") << 206 << qint64(400) << "bytes 300-999/1000"_ba
                                           << "700"_ba << int(A::Misplaced);
        QTest::newRow("range not a number") << 206 << qint64(400) << "bytes x-999/1000"_ba
                                            << "600"_ba << int(A::Misplaced);
        QTest::newRow("no range, rest's length")
            << 206 << qint64(400) << QByteArray() << " 600 "_ba << int(A::Accepted);
        QTest::newRow("no range, other length") << 206 << qint64(400) << QByteArray() << "601"_ba << int(A::Incomplete);
        QTest::newRow("range ignored, whole volume")
            << 200 << qint64(400) << QByteArray() << "1000"_ba << int(A::StartOver);
        QTest::newRow("range ignored, other length")
            << 200 << qint64(400) << QByteArray() << "600"_ba << int(A::Unexpected);
    }

    void judgesAnswers()
    {
        QFETCH(int, status);
        QFETCH(qint64, offset);
        QFETCH(QByteArray, range);
        QFETCH(QByteArray, length);
        QFETCH(int, answer);
        QCOMPARE(int(ClientTransferWorker::judge(status, offset, 1000, range, length)), answer);
    }

    void recoversFromTransferFaults_data()
    {
        QTest::addColumn<QJsonArray>("knobs");
        QTest::addColumn<QStringList>("secondVolumeRequests");
        const QString vol2 = kPkgPath + u"qzvc.002"_s;
        auto knob = [&](const QString& action, const QJsonObject& more = {}) {
            QJsonObject k { { u"area"_s, u"files"_s }, { u"path"_s, vol2 }, { u"action"_s, action } };
            for (auto it = more.begin(); it != more.end(); ++it)
                k.insert(it.key(), it.value());
            return k;
        };
        // A flipped byte: the volume never reaches the extractor, and is fetched whole again.
        QTest::newRow("wrong digest") << QJsonArray { knob(u"tamper"_s) }
                                      << QStringList { u"qzvc.002"_s, u"qzvc.002"_s };
        QTest::newRow("dropped connection") << QJsonArray { knob(u"drop"_s, { { u"bytes"_s, 700000 } }) }
                                            << QStringList { u"qzvc.002"_s, u"qzvc.002 bytes=700000-"_s };
        QTest::newRow("stall after part of a volume") << QJsonArray { knob(u"stall"_s, { { u"bytes"_s, 300000 } }) }
                                                      << QStringList { u"qzvc.002"_s, u"qzvc.002 bytes=300000-"_s };
        // The resume meets a server that sends the whole volume: it starts over from 0.
        QTest::newRow("server ignores Range")
            << QJsonArray { knob(u"drop"_s, { { u"bytes"_s, 500000 } }),
                   knob(u"tamper"_s, { { u"mode"_s, u"ignore_range"_s }, { u"count"_s, 2 } }) }
            << QStringList { u"qzvc.002"_s, u"qzvc.002 bytes=500000-"_s, u"qzvc.002"_s };
    }

    void recoversFromTransferFaults()
    {
        QFETCH(QJsonArray, knobs);
        QFETCH(QStringList, secondVolumeRequests);
        for (const QJsonValue& k : knobs)
            QVERIFY(svc->knob(k.toObject()).value(u"ok"_s).toBool());
        QTemporaryDir parent;
        const QString dest = parent.filePath(u"Wow"_s);
        const Outcome out = runDialog(dest);
        QVERIFY2(out.state == ClientDownloadDialog::Done, qPrintable(out.status));
        QString why;
        QVERIFY2(sameAsPackage(pkg, dest, &why), qPrintable(why));
        const QStringList requests = volumeRequests(*svc);
        QCOMPARE(requests.filter(u"qzvc.002"_s), secondVolumeRequests);
        QCOMPARE(requests.filter(u"qzvc.001"_s).size(), 1);
    }

    // A volume that keeps failing is asked for again only when each back-off
    // has run out, although the extractor, done with the first volume, asks
    // for the second all the while. The test ends each back-off itself.
    void retriesWaitOutTheirBackOff()
    {
        ClientDownloadDialog::Timing timing = shortened;
        const ClientDownloadDialog::Timing program;
        std::copy(std::begin(program.retryDelayMs), std::end(program.retryDelayMs), timing.retryDelayMs);
        ClientDownloadDialog::setTimingForTest(timing);
        const auto restore = qScopeGuard([this] { ClientDownloadDialog::setTimingForTest(shortened); });
        QVERIFY(svc->knob({ { u"area"_s, u"files"_s }, { u"path"_s, QString(kPkgPath + u"qzvc.002"_s) },
                              { u"action"_s, u"fail"_s }, { u"status"_s, 503 }, { u"count"_s, -1 } })
                    .value(u"ok"_s)
                    .toBool());
        QTemporaryDir parent;
        qputenv("VANTOR_DL_DEST", parent.filePath(u"Wow"_s).toLocal8Bit());
        ClientDownloadDialog dialog;
        QVERIFY(QTest::qWaitFor([&] { return !dialog.volumes().isEmpty(); }, 30000));
        dialog.beginOrResumeForTest();
        const int waits[10] = { 1000, 2000, 4000, 20000, 20000, 20000, 20000, 20000, 20000, 20000 };
        for (int n = 1; n <= 10; ++n) {
            QVERIFY2(
                QTest::qWaitFor([&] { return dialog.retryWaitMs() >= 0; }, 30000), qPrintable(dialog.currentStatus()));
            QCOMPARE(dialog.retryWaitMs(), waits[n - 1]);
            QCOMPARE(
                dialog.currentStatus(), u"服务器返回 503，%1 秒后自动重试（%2/10）…"_s.arg(waits[n - 1] / 1000).arg(n));
            QTest::qWait(100); // many feed ticks
            QCOMPARE(volumeRequests(*svc).filter(u"qzvc.002"_s).size(), n);
            dialog.endRetryWaitForTest();
        }
        QVERIFY(QTest::qWaitFor([&] { return dialog.currentState() == ClientDownloadDialog::Paused; }, 30000));
        QCOMPARE(volumeRequests(*svc).filter(u"qzvc.002"_s).size(), 11);
        QCOMPARE(dialog.currentStatus(),
            u"服务器返回 503。进度已自动保存，稍后会自动重试；也可点「继续下载」立即继续（若反复出现，多半是下载服务器临时繁忙，请过几分钟再试）"_s);
        QCOMPARE(dialog.retryWaitMs(), -1);
    }

    // Both ways the folder's line stays in view and every row whole, also
    // with a path that wraps.
    void manifestAskedAgainStaysFailedUntilItsAnswer()
    {
        QVERIFY(svc->knob({ { u"area"_s, u"files"_s }, { u"path"_s, QString(kPkgPath + u"manifest.json"_s) },
                              { u"action"_s, u"fail"_s } })
                    .value(u"ok"_s)
                    .toBool());
        QTemporaryDir parent;
        const QString dest = parent.filePath(u"游戏客户端安装目录"_s.repeated(8) + u"/Wow"_s);
        qputenv("VANTOR_DL_DEST", dest.toLocal8Bit());
        ClientDownloadDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QLabel* summary = dialog.findChildren<QLabel*>().first();
        auto* start = dialog.findChild<QPushButton*>(u"btnPrimary"_s);
        QVERIFY(start);
        QVERIFY(QTest::qWaitFor([&] { return dialog.currentState() == ClientDownloadDialog::Failed; }, 30000));
        QCOMPARE(start->text(), u"重试"_s);
        QCOMPARE(summary->text(), u"清单校验失败，请点「重试」再试一次\n目录：%1"_s.arg(dest));
        QTRY_COMPARE(unwhole(dialog), QString());
        start->click();
        QCOMPARE(dialog.currentState(), int(ClientDownloadDialog::Failed));
        QCOMPARE(start->text(), u"重试"_s);
        QVERIFY(QTest::qWaitFor([&] { return !dialog.volumes().isEmpty(); }, 30000));
        QCOMPARE(dialog.currentState(), int(ClientDownloadDialog::Idle));
        QCOMPARE(start->text(), u"开始下载"_s);
        QVERIFY(summary->text().endsWith(u"\n目录：%1"_s.arg(dest)));
        QTRY_COMPARE(unwhole(dialog), QString());
    }

    void refusesBadInput_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("text");
        // A manifest refused for what it holds comes the same at every ask:
        // nothing offers one.
        QTest::newRow("bad signature") << u"signature"_s << int(ClientDownloadDialog::Failed)
                                       << u"客户端清单签名校验失败（可能被篡改），已拒绝下载，请联系管理员"_s;
        QTest::newRow("volume outside the working folder")
            << u"escape"_s << int(ClientDownloadDialog::Failed) << u"客户端清单内容有误，已拒绝下载，请联系管理员"_s;
        QTest::newRow("manifest past its cap")
            << u"oversize"_s << int(ClientDownloadDialog::Failed) << u"客户端清单过大，已拒绝下载，请联系管理员"_s;
        QTest::newRow("extractor exits with an error")
            << u"extractor"_s << int(ClientDownloadDialog::Paused)
            << u"安装未完成，点「继续下载」自动重试；若反复出现，请在杀毒软件中允许 Kestal 运行，并确认磁盘剩余空间充足（退出码 2）\n解压器输出: bad archive"_s;
        QTest::newRow("full disk") << u"disk"_s << int(ClientDownloadDialog::Failed)
                                   << u"磁盘空间不足或存储设备已断开，请检查后点「继续下载」"_s;
    }

    void refusesBadInput()
    {
        QFETCH(QString, fault);
        QFETCH(int, state);
        QFETCH(QString, text);
        QTemporaryDir parent;
        QString dest = parent.filePath(u"Wow"_s);
        if (fault == u"signature"_s) {
            QVERIFY(svc->knob({ { u"area"_s, u"files"_s }, { u"path"_s, QString(kPkgPath + u"manifest.json"_s) },
                                  { u"action"_s, u"tamper"_s }, { u"mode"_s, u"signature"_s } })
                        .value(u"ok"_s)
                        .toBool());
        } else if (fault == u"oversize"_s) {
            QVERIFY(svc->knob({ { u"area"_s, u"files"_s }, { u"path"_s, QString(kPkgPath + u"manifest.json"_s) },
                                  { u"action"_s, u"answer"_s }, { u"status"_s, 200 },
                                  { u"body"_s, QString((4 << 20) + 1, u' ') } })
                        .value(u"ok"_s)
                        .toBool());
        } else if (fault == u"escape"_s) {
            const QJsonArray listed
                = svc->state(u"files"_s).value(u"client_pkg"_s).toObject().value(u"vols"_s).toArray();
            QJsonArray vols = listed;
            QJsonObject evil = listed.at(0).toObject();
            evil.insert(u"name"_s, u"../../escaped"_s);
            vols.replace(1, evil);
            svc->setState(u"files"_s, { { u"client_pkg"_s, QJsonObject { { u"vols"_s, vols } } } });
        } else if (fault == u"extractor"_s) {
            const QString stub = parent.filePath(u"fail-extract"_s);
            QVERIFY(testenv::writeFile(stub, "#!/bin/sh\ncat >/dev/null\necho bad archive\nexit 2\n"));
            QFile::setPermissions(stub, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            kestal::platform::setExtractorPathsForTest(stub.toStdString(), stub.toStdString());
        } else if (fault == u"disk"_s) {
            // A disk smaller than the first volume: its download is the write that fails.
            QDir().mkpath(parent.filePath(u"small"_s));
            QProcess mount;
            mount.start(
                u"mount"_s, { u"-t"_s, u"tmpfs"_s, u"-o"_s, u"size=1m"_s, u"tmpfs"_s, parent.filePath(u"small"_s) });
            if (!mount.waitForFinished(10000) || mount.exitCode() != 0)
                QSKIP("no tmpfs mount here (the test needs the isolated run)");
            dest = parent.filePath(u"small/Wow"_s);
        }
        const Outcome out = runDialog(dest);
        if (fault == u"disk"_s)
            QProcess::execute(u"umount"_s, { u"-l"_s, parent.filePath(u"small"_s) });
        QCOMPARE(out.state, state);
        if (state == ClientDownloadDialog::Failed && fault != u"disk"_s) {
            QCOMPARE(out.summary, text + u"\n目录："_s + dest);
            QCOMPARE(out.startText, u"无法下载"_s);
            QVERIFY(!out.startEnabled);
        } else {
            QCOMPARE(out.status, text);
        }
        // Nothing landed beside the chosen folder, nor in the user's settings.
        QVERIFY(!entriesBeside(dest).contains(u"escaped"_s));
        QVERIFY(!QFileInfo::exists(QFileInfo(dest).absolutePath() + u"/../escaped"_s));
        QVERIFY(!QSettings(u"Kestal"_s, u"Launcher"_s).contains(u"wow_path"_s));
        if (fault == u"signature"_s || fault == u"escape"_s || fault == u"oversize"_s)
            QVERIFY(volumeRequests(*svc).isEmpty());
    }

    // The dialog test of the real launcher ends on time with 0, also when an
    // install has finished and its message box waits for an answer.
    void dialogTestEndsAfterInstall()
    {
        QTemporaryDir parent;
        const QString dest = parent.filePath(u"Wow"_s);
        const QString launcher = testenv::installLauncher(parent.filePath(u"app"_s));
        QVERIFY(!launcher.isEmpty());
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"VANTOR_DL_DEST"_s, dest);
        run.setProcessEnvironment(env);
        run.setWorkingDirectory(parent.path());
        run.setStandardOutputFile(QProcess::nullDevice());
        run.setStandardErrorFile(QProcess::nullDevice());
        run.start(launcher, { u"--dlgtest"_s, u"12"_s });
        QVERIFY(run.waitForStarted(10000));
        const bool ended = run.waitForFinished(60000);
        if (!ended) {
            run.kill();
            run.waitForFinished(10000);
        }
        QVERIFY(ended);
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.exitCode(), 0);
        QCOMPARE(testenv::readFile(dest + u"/.kestal_ok"_s), "ok"_ba);
    }

    // The real launcher is killed in the middle of a volume; the next opening
    // continues from the bytes on disk and fetches no finished volume again.
    void resumesAfterKill()
    {
        QTemporaryDir parent;
        const QString dest = parent.filePath(u"Wow"_s);
        const QString launcher = testenv::installLauncher(parent.filePath(u"app"_s));
        QVERIFY(!launcher.isEmpty());
        QVERIFY(stallSecondVolume(600000));
        QProcess first;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"VANTOR_DL_DEST"_s, dest);
        first.setProcessEnvironment(env);
        first.setStandardOutputFile(QProcess::nullDevice());
        first.setStandardErrorFile(QProcess::nullDevice());
        first.start(launcher, { u"--dlgtest"_s, u"300"_s });
        QVERIFY(first.waitForStarted(10000));
        const QString part = dest + u"/_qzvdl/qzvc.002.part"_s;
        QVERIFY2(QTest::qWaitFor([&] { return QFileInfo(part).size() == 600000; }, 60000),
            qPrintable(volumeRequests(*svc).join(u", "_s)));
        // Its extractor outlives it, reading the rest of what it was fed
        // until the pipe runs dry and padding its last file to the size
        // the archive declares. A player starts the launcher again after
        // that; a resume racing it could see the padded file win.
        const QList<qint64> extractors = childrenOf(qint64(first.processId()));
        ::kill(qint64(first.processId()), SIGKILL);
        QVERIFY(first.waitForFinished(10000));
        for (qint64 pid : extractors)
            QVERIFY(QTest::qWaitFor([pid] { return gone(pid); }, 30000));
        QVERIFY(QFileInfo::exists(dest + u"/_qzvdl/qzvc.001"_s));

        const Outcome out = runDialog(dest);
        QVERIFY2(out.state == ClientDownloadDialog::Done, qPrintable(out.status));
        QString why;
        QVERIFY2(sameAsPackage(pkg, dest, &why), qPrintable(why));
        const QStringList requests = volumeRequests(*svc);
        QCOMPARE(requests.filter(u"qzvc.001"_s).size(), 1);
        QCOMPARE(requests.filter(u"qzvc.002"_s), (QStringList { u"qzvc.002"_s, u"qzvc.002 bytes=600000-"_s }));
    }
};

QTEST_MAIN(TestClientDownload)
#include "tst_ClientDownload.moc"
