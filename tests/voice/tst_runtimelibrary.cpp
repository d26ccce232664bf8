// The Linux backend of run-time library loading: the stand-in SDK loads and
// its exports work; a missing file, a file that is no library and a name that
// is not exported are refused without a crash.
#include "platform/RuntimeLibrary.h"
#include "support/TestEnv.h"

#include <QTest>

using namespace kestal::platform;

class TestRuntimeLibrary : public QObject {
    Q_OBJECT

private slots:
    void fileName() { QCOMPARE(runtimeLibraryFileName("gmesdk"), std::string("libgmesdk.so")); }

    void loadsAndResolves()
    {
        std::string error;
        const auto library = RuntimeLibrary::open(GMESDK_LIB, &error);
        QVERIFY2(library.has_value(), error.c_str());
        using Query = long long (*)(const char*);
        auto* query = reinterpret_cast<Query>(library->symbol("gmestub_query"));
        QVERIFY(query);
        QCOMPARE(query("no such counter"), -1LL);
        QVERIFY(library->symbol("ITMGContextGetInstanceInner"));
        QVERIFY(!library->symbol("NoSuchExport"));
        QVERIFY(!library->symbol(nullptr));
    }

    void refusesWhatIsNoLibrary()
    {
        testenv::TempFolder folder;
        QVERIFY(folder.write(QStringLiteral("libtext.so"), "not a library"));
        for (const QString& path :
            { folder.file(QStringLiteral("missing.so")), folder.file(QStringLiteral("libtext.so")), QString() }) {
            std::string error;
            QVERIFY(!RuntimeLibrary::open(path.toStdString(), &error).has_value());
            QVERIFY(!error.empty());
        }
    }
};

QTEST_MAIN(TestRuntimeLibrary)
#include "tst_runtimelibrary.moc"
