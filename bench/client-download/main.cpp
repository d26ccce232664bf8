// Makes a package (random payload, so nothing compresses), tars and splits it,
// serves it from the dev file server, then times: curl over every volume;
// "bsdtar -x" of the downloaded stream; the real dialog installing it. Prints
// raw figures.
#include "gamefiles/ClientDownloadDialog.h"
#include "support/DevService.h"
#include "support/TestEnv.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

void writeRandom(const QString& path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 done = 0; done < size;) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        const qint64 n = qMin<qint64>(block.size(), size - done);
        f.write(block.constData(), n);
        done += n;
    }
}

double mbs(qint64 bytes, qint64 ms)
{
    return ms > 0 ? double(bytes) / 1048576.0 / (double(ms) / 1000.0) : 0.0;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qint64 totalMb = args.size() > 1 ? args.at(1).toLongLong() : 1024;
    const qint64 volMb = args.size() > 2 ? args.at(2).toLongLong() : 128;
    testenv::isolateUserFolders();

    QTemporaryDir root;
    const QString src = root.filePath(u"src"_s);
    writeRandom(src + u"/Data/enUS/payload.bin"_s, totalMb << 20);
    writeRandom(src + u"/Data/patch.MPQ"_s, 1 << 20);
    writeRandom(src + u"/Wow.exe"_s, 1 << 20);
    QFile mpq(src + u"/Data/common.MPQ"_s);
    mpq.open(QIODevice::WriteOnly);
    mpq.resize(3221225472LL + 4096);
    mpq.close();
    QProcess::execute(
        u"bsdtar"_s, { u"-c"_s, u"-f"_s, root.filePath(u"pkg.tar"_s), u"--read-sparse"_s, u"-C"_s, src, u"."_s });
    QFile tar(root.filePath(u"pkg.tar"_s));
    tar.open(QIODevice::ReadOnly);
    const qint64 packageBytes = tar.size();
    QDir().mkpath(root.filePath(u"vols"_s));
    QStringList names;
    for (int i = 1; !tar.atEnd(); ++i) {
        const QString name = u"qzvc.%1"_s.arg(i, 3, 10, QChar(u'0'));
        QFile out(root.filePath(u"vols/"_s + name));
        out.open(QIODevice::WriteOnly);
        for (qint64 left = volMb << 20; left > 0 && !tar.atEnd();) {
            const QByteArray chunk = tar.read(qMin<qint64>(left, 8 << 20));
            out.write(chunk);
            left -= chunk.size();
        }
        names << name;
    }
    tar.close();

    DevService svc({ u"--areas"_s, u"files"_s }, 30000);
    if (!svc.isReady()) {
        std::fprintf(stderr, "devservice: %s\n", qPrintable(svc.error()));
        return 1;
    }
    svc.setState(u"files"_s, { { u"client_pkg"_s, QJsonObject { { u"dir"_s, root.filePath(u"vols"_s) } } } });
    QProcess::execute(u"sync"_s, {});

    // curl, one volume after another, as the dialog fetches them.
    const QString curlDir = root.filePath(u"curl"_s);
    QDir().mkpath(curlDir);
    QElapsedTimer t;
    t.start();
    for (const QString& name : names) {
        QProcess::execute(u"curl"_s,
            { u"-s"_s, u"--cacert"_s, testenv::devKeyDir() + u"/ca.pem"_s, u"-o"_s, curlDir + u"/"_s + name,
                u"https://127.0.0.11/api/files/client/pkg/"_s + name });
    }
    const qint64 curlMs = t.elapsed();

    // Then unpacking the downloaded stream in one go.
    const QString tarDest = root.filePath(u"tarout"_s);
    QDir().mkpath(tarDest);
    t.restart();
    QProcess x;
    x.start(u"bsdtar"_s, { u"-x"_s, u"-f"_s, u"-"_s, u"-C"_s, tarDest });
    x.waitForStarted();
    for (const QString& name : names) {
        QFile v(curlDir + u"/"_s + name);
        v.open(QIODevice::ReadOnly);
        while (!v.atEnd()) {
            x.write(v.read(4 << 20));
            while (x.bytesToWrite() > (8 << 20))
                x.waitForBytesWritten(1000);
        }
    }
    x.closeWriteChannel();
    x.waitForFinished(-1);
    const qint64 tarMs = t.elapsed();
    QDir(curlDir).removeRecursively();
    QDir(tarDest).removeRecursively();

    // The dialog: download and streamed extraction together.
    const QString dest = root.filePath(u"dlg/Wow"_s);
    qputenv("VANTOR_DL_DEST", dest.toLocal8Bit());
    QTimer boxes;
    QObject::connect(&boxes, &QTimer::timeout, &app, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            QAbstractButton* b
                = box->button(QMessageBox::Yes) ? box->button(QMessageBox::Yes) : box->button(QMessageBox::Ok);
            if (b)
                b->click();
        }
    });
    boxes.start(20);
    qint64 dialogMs = 0;
    qint64 downloadedMs = 0;
    int state = -1;
    {
        ClientDownloadDialog dialog;
        QElapsedTimer wait;
        wait.start();
        while (dialog.volumes().isEmpty() && wait.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        t.restart();
        dialog.beginOrResumeForTest();
        while (dialog.currentState() != ClientDownloadDialog::Done && t.elapsed() < 1800000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (downloadedMs == 0 && QFileInfo::exists(dest + u"/_qzvdl/"_s + names.last())
                && !QFileInfo::exists(dest + u"/_qzvdl/"_s + names.last() + u".part"_s))
                downloadedMs = t.elapsed();
            if (dialog.currentState() == ClientDownloadDialog::Failed
                || dialog.currentState() == ClientDownloadDialog::Paused)
                break;
        }
        dialogMs = t.elapsed();
        state = dialog.currentState();
    }
    double loadavg[3] = {};
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        std::fscanf(f, "%lf %lf %lf", &loadavg[0], &loadavg[1], &loadavg[2]);
        std::fclose(f);
    }
    std::printf("package=%lld bytes in %lld volumes of %lld MB, load average %.2f %.2f %.2f\n",
        static_cast<long long>(packageBytes), static_cast<long long>(names.size()), static_cast<long long>(volMb),
        loadavg[0], loadavg[1], loadavg[2]);
    std::printf("curl volumes:        %8.3f s  %7.1f MB/s\n", curlMs / 1000.0, mbs(packageBytes, curlMs));
    std::printf("dialog volumes:      %8.3f s  %7.1f MB/s  (%.2f of curl)\n", downloadedMs / 1000.0,
        mbs(packageBytes, downloadedMs), downloadedMs > 0 ? double(curlMs) / double(downloadedMs) : 0.0);
    std::printf("curl then bsdtar -x: %8.3f s  (download %.3f + unpack %.3f)\n", (curlMs + tarMs) / 1000.0,
        curlMs / 1000.0, tarMs / 1000.0);
    std::printf("dialog install:      %8.3f s  state=%d  (%.2f of download-then-tar)\n", dialogMs / 1000.0, state,
        double(dialogMs) / double(curlMs + tarMs));
    return state == ClientDownloadDialog::Done ? 0 : 2;
}
