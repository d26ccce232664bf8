// kestal-devservice: the loopback stand-in for every server the launcher talks to.
#include "AreaRegistry.h"
#include "ControlChannel.h"
#include "DevArea.h"
#include "ServiceCore.h"

#include "devservice_values.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <thread>

namespace {

void printLine(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int refuseToStart(const QString& error)
{
    // By hand, like the ready line, so "ready" comes first.
    const QByteArray quoted = QJsonDocument(QJsonArray { error }).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    printLine("{\"ready\":false,\"error\":" + quoted + '}');
    return 1;
}

bool parseHostPort(const QString& text, QHostAddress* host, quint16* port)
{
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    bool ok = false;
    const uint p = text.mid(colon + 1).toUInt(&ok);
    if (!ok || p > 65535 || !host->setAddress(text.left(colon)))
        return false;
    *port = quint16(p);
    return true;
}

// The test fixture keeps our stdin open; when its process ends, however it
// ends, the pipe closes and we follow instead of lingering as an orphan.
void quitWhenStdinCloses()
{
    std::thread([] {
        while (std::fgetc(stdin) != EOF) { }
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    }).detach();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestal-devservice"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Loopback stand-in for the Kestal servers."));
    parser.addHelpOption();
    const QCommandLineOption areasOption(QStringLiteral("areas"),
        QStringLiteral("Comma-separated areas to serve (default: all: %1).").arg(AreaRegistry::names().join(u',')),
        QStringLiteral("list"));
    const QCommandLineOption addrOption(QStringLiteral("addr"),
        QStringLiteral("Address of an area instead of its default (repeatable)."), QStringLiteral("area=IP:PORT"));
    const QCommandLineOption stateOption(
        QStringLiteral("state"), QStringLiteral("State folder."), QStringLiteral("dir"));
    const QCommandLineOption controlOption(QStringLiteral("control"),
        QStringLiteral("Address of the control channel (default 127.0.0.1:0)."), QStringLiteral("IP:PORT"),
        QStringLiteral("127.0.0.1:0"));
    const QCommandLineOption keysOption(QStringLiteral("keys"),
        QStringLiteral("Folder with server.pem and server.key (default: the build's dev key folder)."),
        QStringLiteral("dir"), QString::fromUtf8(devservice::values::kDevKeyDir));
    const QCommandLineOption watchOption(QStringLiteral("exit-on-stdin-eof"),
        QStringLiteral("Quit when standard input reaches its end (for test fixtures)."));
    const QCommandLineOption logOption(
        QStringLiteral("log-requests"), QStringLiteral("Write one line per request received to standard error."));
    parser.addOptions({ areasOption, addrOption, stateOption, controlOption, keysOption, watchOption, logOption });
    parser.process(app);

    QStringList areaNames = AreaRegistry::names();
    if (parser.isSet(areasOption))
        areaNames = parser.value(areasOption).split(u',', Qt::SkipEmptyParts);

    QHash<QString, QString> addresses;
    for (const QString& definition : parser.values(addrOption)) {
        const qsizetype eq = definition.indexOf(QLatin1Char('='));
        if (eq <= 0)
            return refuseToStart(QStringLiteral("bad --addr: ") + definition);
        addresses.insert(definition.left(eq), definition.mid(eq + 1));
    }

    const QString stateDir = parser.value(stateOption);
    if (!stateDir.isEmpty() && !QDir().mkpath(stateDir))
        return refuseToStart(QStringLiteral("cannot create state folder ") + stateDir);

    ServiceCore core(parser.value(keysOption), stateDir);
    core.log().setEcho(parser.isSet(logOption));
    QList<DevArea*> areas;
    QJsonObject bound;
    for (const QString& name : areaNames) {
        DevArea* area = AreaRegistry::create(name, core);
        if (!area)
            return refuseToStart(QStringLiteral("unknown area: ") + name);
        area->setParent(&app);
        const QString where = addresses.value(name, area->defaultAddress());
        QHostAddress host;
        quint16 port = 0;
        if (!parseHostPort(where, &host, &port))
            return refuseToStart(name + QStringLiteral(": bad address ") + where);
        QString error;
        if (!area->listen(host, port, &error))
            return refuseToStart(name + QStringLiteral(": cannot listen on ") + where + QStringLiteral(": ") + error);
        areas.append(area);
        bound.insert(name, area->boundAddress());
    }

    ControlChannel control(core, areas);
    QHostAddress controlHost;
    quint16 controlPort = 0;
    if (!parseHostPort(parser.value(controlOption), &controlHost, &controlPort))
        return refuseToStart(QStringLiteral("bad --control address ") + parser.value(controlOption));
    QString error;
    if (!control.listen(controlHost, controlPort, &error))
        return refuseToStart(
            QStringLiteral("control: cannot listen on ") + parser.value(controlOption) + QStringLiteral(": ") + error);

    // Written by hand so "ready" comes first, as people reading a terminal expect.
    // Addresses never need JSON escaping.
    printLine("{\"ready\":true,\"control\":\"" + control.boundAddress().toLatin1()
        + "\",\"areas\":" + QJsonDocument(bound).toJson(QJsonDocument::Compact) + '}');

    if (parser.isSet(watchOption))
        quitWhenStdinCloses();
    return app.exec();
}
