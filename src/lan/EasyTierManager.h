// Starts and supervises one easytier-core node: checks the network
// credentials, builds its command line, keeps its log files, ends a leftover
// node on its RPC port, tells a requested stop from a crash, and reads the
// node's route table through easytier-cli.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QFile;
class QProcess;

class EasyTierManager : public QObject {
    Q_OBJECT

public:
    struct Params {
        QString networkName;
        QString networkSecret;
        QString relayUrl;
        QString hostname;
        bool enableUdpBroadcastRelay = true;
        quint16 rpcPort = 15888;
        QString instanceTag;
        QString devName;
        QString ipv4;
    };

    explicit EasyTierManager(QObject* parent = nullptr, quint16 rpcPort = 15888);
    ~EasyTierManager() override;

    // Empty when the node was launched or already runs, else the user's text.
    QString start(const Params& params, const QString& corePath, const QString& cliPath);
    // Whether a text of start() or crashed() sends the player to whoever
    // installed the program: trying again cannot help, so no hint to retry
    // belongs after it.
    static bool sendsToInstaller(const QString& text);
    // A requested stop: terminate, wait 300 ms, kill, wait 1000 ms.
    void stop();
    bool isRunning() const;
    // (peers, own virtual IPv4); -1 and empty when unknown. Runs later, or at
    // once when no cli is known.
    void checkPeers(std::function<void(int peers, const QString& localIp)> callback);
    // Ends a leftover node of this program that listens on the RPC port. Blocking.
    void cleanupOrphanCore(const QString& corePath);
    quint16 currentRpcPort() const { return rpcPort; }

    // The node's command line for these parameters.
    static QStringList buildArguments(const Params& params);
    // Whether the network name, secret and relay URL have the accepted shape.
    static bool validName(const QString& value);
    static bool validRelay(const QString& value);
    // One data row of the route table: the address as printed (with its
    // prefix length, "-" while the member has none, or empty), the host name,
    // and whether it is the node's own row.
    struct Route {
        QString ipv4;
        QString hostname;
        bool local = false;
    };
    // The data rows of the text route table, in any of the styles
    // easytier-cli prints; every reader of the table goes through here.
    static QList<Route> readRoutes(const QString& output);
    // The route table as peers (-1 when no row was seen) and the own address.
    static int parseRoutes(const QString& output, QString* localIp);

signals:
    void started();
    void crashed(QString reason);

private:
    void onFinished(int exitCode, int exitStatus);
    void appendLog(bool flushAll);
    static QString openLogFile(const QString& instanceTag);

    QProcess* process = nullptr;
    QString cliPath;
    quint16 rpcPort;
    bool stopping = false;
    bool starting = false;
    bool startFailed = false;

    // The node's merged output passes through here so that the network
    // secret never reaches the log file.
    QFile* logFile = nullptr;
    QByteArray secret;
    QByteArray pending;
};
