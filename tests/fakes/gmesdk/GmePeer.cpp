// gmepeer APPID AUTHKEY OPENID ROOM: a member of a voice room on the SDK
// engine without a launcher. It joins ROOM through the stand-in SDK, prints
// each SDK event as a line {"type":n,"data":"..."} and reads commands from
// standard input: "mic on", "mic off", "forbid OPENID on|off", "exit".
// It ends when its input ends.
#include "GmeStubApi.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::mutex g_out;

void printLine(const QByteArray& line)
{
    std::lock_guard lock(g_out);
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class Printer final : public gmestub::Delegate {
public:
    void OnEvent(int type, const char* data) override
    {
        printLine(QJsonDocument(QJsonObject { { "type", type }, { "data", QString::fromUtf8(data ? data : "") } })
                      .toJson(QJsonDocument::Compact));
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: gmepeer APPID AUTHKEY OPENID ROOM\n");
        return 2;
    }
    static Printer printer;
    gmestub::Context* context = ITMGContextGetInstanceInner("2_9_17_9e947c95");
    context->SetTMGDelegate(&printer);
    if (context->Init(argv[1], argv[3]) != 0)
        return 3;
    unsigned char buffer[1024];
    const int length = QAVSDK_AuthBuffer_GenAuthBuffer(
        unsigned(std::stoul(argv[1])), argv[4], argv[3], argv[2], buffer, sizeof buffer);
    if (length < 1 || context->EnterRoom(argv[4], 1, reinterpret_cast<const char*>(buffer), length) != 0)
        return 4;

    std::thread([context] {
        std::string line;
        while (std::getline(std::cin, line)) {
            std::istringstream words(line);
            std::string verb, a, b;
            words >> verb >> a >> b;
            QMetaObject::invokeMethod(qApp, [context, verb, a, b] {
                if (verb == "mic")
                    context->GetAudioCtrl()->EnableMic(a == "on");
                else if (verb == "forbid")
                    context->GetRoom()->ForbidMemberAudio(b == "on", a.c_str());
                else if (verb == "exit")
                    context->ExitRoom();
            });
        }
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    }).detach();
    return app.exec();
}
