// A stand-in for qzvvoice that misbehaves on purpose, for what the real
// program does not do on demand. It speaks just enough of the line protocol.
// KESTAL_FAKEVOICE_MODE:
//   echo (default)  answers every enter with a successful join
//   ffi-fail        reports "ffi init failed" at start and ends with code 1
//   crash-on-enter  aborts when an enter arrives
//   flood           answers an enter with more than 1 MiB without a line
//                   feed, then a line feed and a successful join
//   silent          never answers
//   stubborn        like echo, but keeps running after its input ends
// KESTAL_FAKEVOICE_LOG: a file that receives every command line as read.
// KESTAL_FAKEVOICE_AUDIO_ERROR: logged at start as the reason the program has
//   no way to record, as qzvvoice does when its audio layer cannot be made.
// KESTAL_FAKEVOICE_MIC_ERROR: every "mic" on is answered with this error in a
//   log line and a failed mic_result, as qzvvoice does (plain text only).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

namespace {

void writeLine(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main()
{
    const char* modeVar = std::getenv("KESTAL_FAKEVOICE_MODE");
    const std::string mode = modeVar ? modeVar : "echo";
    const char* logVar = std::getenv("KESTAL_FAKEVOICE_LOG");
    std::ofstream log;
    if (logVar && *logVar)
        log.open(logVar, std::ios::app);

    writeLine(R"({"ev":"log","msg":"fakevoice starting"})");
    const char* audioError = std::getenv("KESTAL_FAKEVOICE_AUDIO_ERROR");
    if (audioError && *audioError)
        writeLine(std::string(R"({"ev":"log","msg":"platform_audio unavailable: )") + audioError + "\"}");
    const char* micError = std::getenv("KESTAL_FAKEVOICE_MIC_ERROR");
    if (mode == "ffi-fail") {
        writeLine(R"({"ev":"join_result","ok":false,"desc":"ffi init failed"})");
        return 1;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        if (log.is_open()) {
            log << line << '\n';
            log.flush();
        }
        if (micError && *micError && line.find(R"("cmd":"mic")") != std::string::npos
            && line.find(R"("on":true)") != std::string::npos) {
            writeLine(std::string(R"({"ev":"log","msg":"mic publish failed: )") + micError + "\"}");
            writeLine(R"({"ev":"mic_result","ok":false})");
            continue;
        }
        if (line.find(R"("cmd":"enter")") == std::string::npos)
            continue;
        if (mode == "crash-on-enter")
            std::abort();
        if (mode == "silent")
            continue;
        if (mode == "flood") {
            const std::string chunk(64 * 1024, 'x');
            for (int i = 0; i < 18; ++i)
                std::fwrite(chunk.data(), 1, chunk.size(), stdout);
            std::fputc('\n', stdout);
        }
        writeLine(R"({"ev":"join_result","ok":true})");
    }
    if (mode == "stubborn") {
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return 0;
}
