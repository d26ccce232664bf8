// kestal-hub-probe: signs in to the hub as the launcher's hub login does,
// with the configuration of the folder it is put in (kestal.json beside it),
// and prints the hub base URL it used and the outcome. The tests put it into
// a copy of the folder players get: the launcher reaches the hub only after
// a player signs in there, which no test can do from outside.
//   kestal-hub-probe.exe <user> <password>      exit 0 when signed in
#include "base/AppConfig.h"
#include "hub/AuthClient.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: kestal-hub-probe <user> <password>\n");
        return 2;
    }
    const AppConfig config = AppConfig::load();
    std::printf("hub %s\n", qPrintable(config.hubBaseUrl));
    std::fflush(stdout);
    AuthClient client(config.hubBaseUrl);
    client.login(args.at(1), args.at(2), [](bool ok, int status, const AuthClient::AuthResult& result, const QString&) {
        std::printf("login ok=%d status=%d user=%s\n", ok ? 1 : 0, status, qPrintable(result.username));
        std::fflush(stdout);
        QCoreApplication::exit(ok ? 0 : 1);
    });
    QTimer::singleShot(60000, &app, [] { QCoreApplication::exit(3); });
    return QCoreApplication::exec();
}
