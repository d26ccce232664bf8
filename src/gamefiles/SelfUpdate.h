// The launcher's own update: the signed update manifest, the staged setup
// program and the spare copy of that program beside the launcher.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class Download;
class QNetworkAccessManager;
class QWidget;

struct KestalUpdateInfo {
    QString version;
    QString url;
    QString md5;
    QString changelog;
    QString signature;
};

// The newest update found since start.
extern KestalUpdateInfo g_pendingUpdate;

class SelfUpdate : public QObject {
    Q_OBJECT

public:
    using CheckCallback = std::function<void(bool ok, bool newer, const KestalUpdateInfo& info, const QString& error)>;

    explicit SelfUpdate(QObject* parent);

    // One fetch of the update manifest; `callback` runs once, on this
    // object's thread, unless the updater is gone first. Once the launcher
    // is closing (AppClosing) nothing is fetched and the check fails.
    void checkOnce(CheckCallback callback);

    static bool verifySignature(
        const QString& version, const QString& url, const QString& md5, const QString& signature);

    // Asks (or, mandatory, insists), downloads, checks and stages the setup
    // program, then starts it. Returns once the progress dialog has closed;
    // at once, asking nothing, once the launcher is closing.
    static void runInteractive(QWidget* parent, const KestalUpdateInfo& info, bool gameRunning, bool mandatory);

    // Makes sure the spare setup program exists beside the launcher; not
    // once the launcher is closing.
    static void restoreSetupIfMissing();

    // One line of "upd_trace.log", only while VANTOR_AUTOTEST_UPDATE is set.
    static void autotestTrace(const QString& message);

    // The running launcher's version, which every offer is compared with.
    static QString launcherVersion();

    // The parts of the update that need no network, apart for tests.
    static QString manifestUrl();
    static QString stagingDir();
    static bool isAcceptableSetupName(const QString& name);
    // The bar's value for a progress report; `current` when the total is unknown.
    static int progressValue(qint64 received, qint64 total, int current);
    static bool md5Matches(const QByteArray& digestHex, const QString& expected);

    // How long a setup download may go without a byte before it fails:
    // `standardMs`, or what a test set.
    static int transferTimeoutMs(int standardMs);
    // Test seam for transferTimeoutMs(); 0 gives the standard values back.
    static void setTransferTimeoutForTest(int ms);

private:
    QNetworkAccessManager* m_network = nullptr;
};
