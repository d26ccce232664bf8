// The launcher's add-on code as a Windows program, for the Wine test of
// tests/win/drivers/tst_wine_addons.cpp, which kills it at named steps
// ("KESTAL_FAULT_POINT") and starts it again. Every mode first prints
// "pid <id>" and "temp <folder>".
//   --place <game> A|B      puts that version of the 300-folder add-on in
//                           place as an install does: extracted into a
//                           staging folder, then swapped in and recorded
//   --settle <game>         starts a center there, as the launcher's start
//                           does, and waits until it has settled what a
//                           killed one left
//   --local <game> <zip>    installs a local archive through a center whose
//                           extractors are missing: "result <ok> <message>"
// Exit codes: 0 done, 3 failed, 86 at the fault point.
#include "AddonWorld.h"
#include "gamefiles/AddonCenter.h"
#include "gamefiles/AddonSwap.h"
#include "platform/Extractor.h"
#include "platform/FileLock.h"

#include <QCoreApplication>
#include <QDir>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <windows.h>

using namespace Qt::StringLiterals;

namespace {

int place(const QString& gameDir, const QString& tag)
{
    const addonworld::Version version = tag == u"A"_s ? addonworld::kOld : addonworld::kNew;
    std::unique_ptr<AddonSwap::Lock> lock;
    const QString stage = AddonSwap::makeStage(gameDir, &lock);
    if (stage.isEmpty() || !addonworld::writeVersion(version, stage))
        return 3;
    AddonSwap::Plan plan;
    plan.kind = AddonSwap::Kind::Install;
    plan.gameDir = gameDir;
    plan.target = AddonSwap::defaultTarget();
    // As the center has it: the archive's names and the recorded ones.
    plan.oldNames = addonworld::foldersOf(version);
    for (const AddonInstalled& r : AddonSwap::readRegistry(gameDir)) {
        if (r.id == u"pack"_s)
            plan.oldNames += r.dirs;
    }
    plan.record.id = u"pack"_s;
    plan.record.version = tag;
    plan.record.target = plan.target;
    AddonSwap::Outcome outcome = AddonSwap::Outcome::NotMoved;
    AddonSwap::run(plan, stage, std::move(lock), [&outcome](AddonSwap::Outcome o) { outcome = o; });
    return outcome == AddonSwap::Outcome::Done ? 0 : 3;
}

int settle(const QString& gameDir)
{
    AddonCenter center;
    center.gameDir = gameDir;
    QObject::connect(&center, &AddonCenter::leftoversSettled, &center, [] { QCoreApplication::exit(0); });
    QTimer::singleShot(60000, &center, [] { QCoreApplication::exit(3); });
    const int code = QCoreApplication::exec();
    QThreadPool::globalInstance()->waitForDone();
    return code;
}

int installLocal(const QString& gameDir, const QString& archive)
{
    kestal::platform::setExtractorPathsForTest(std::string("C:/no-such-folder/tar.exe"), std::string());
    AddonCenter center;
    center.gameDir = gameDir;
    QObject::connect(
        &center, &AddonCenter::installFinished, &center, [](const QString&, bool ok, const QString& message) {
            std::printf("result %d %s\n", ok ? 1 : 0, message.toUtf8().constData());
            std::fflush(stdout);
            QCoreApplication::exit(ok ? 0 : 3);
        });
    QTimer::singleShot(60000, &center, [] { QCoreApplication::exit(3); });
    center.installLocalFile(archive, u"pack"_s);
    const int code = QCoreApplication::exec();
    QThreadPool::globalInstance()->waitForDone();
    return code;
}

// Ends at once, without the libraries' exit routines: under Wine, once a
// center's thread pool has run, Qt's own exit of the process may wait there
// for good, which is none of what the test looks at.
[[noreturn]] void endWith(int code)
{
    std::fflush(stdout);
    std::fflush(stderr);
    ::TerminateProcess(::GetCurrentProcess(), UINT(code));
    std::abort();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    std::printf("pid %lld\ntemp %s\n", QCoreApplication::applicationPid(), QDir::tempPath().toUtf8().constData());
    std::fflush(stdout);
    if (args.size() == 4 && args.at(1) == u"--place"_s)
        endWith(place(args.at(2), args.at(3)));
    if (args.size() == 3 && args.at(1) == u"--settle"_s)
        endWith(settle(args.at(2)));
    if (args.size() == 4 && args.at(1) == u"--local"_s)
        endWith(installLocal(args.at(2), args.at(3)));
    std::fprintf(stderr, "usage: --place <game> A|B | --settle <game> | --local <game> <zip>\n");
    return 2;
}
