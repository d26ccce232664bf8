// PlaySoundW backend under Wine: asynchronous starts, silence for a file that
// cannot be played, and the test sink that stands in for it.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest.h>

#include "platform/Sound.h"

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace kestal::platform;

namespace {

// Two seconds of silence, 8 kHz mono 8 bit: long enough that a blocking
// call would show.
std::string writeSilence()
{
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    std::wstring wide = std::wstring(dir) + L"kestal-silence.wav";
    const std::uint32_t samples = 16000;
    std::vector<char> wav;
    auto put = [&wav](const void* p, std::size_t n) {
        wav.insert(wav.end(), static_cast<const char*>(p), static_cast<const char*>(p) + n);
    };
    auto u32 = [&put](std::uint32_t v) { put(&v, 4); };
    auto u16 = [&put](std::uint16_t v) { put(&v, 2); };
    put("RIFF", 4);
    u32(36 + samples);
    put("WAVE", 4);
    put("fmt ", 4);
    u32(16);
    u16(1);
    u16(1);
    u32(8000);
    u32(8000);
    u16(1);
    u16(8);
    put("data", 4);
    u32(samples);
    wav.insert(wav.end(), samples, char(0x80));
    std::ofstream(std::filesystem::path(wide), std::ios::binary).write(wav.data(), std::streamsize(wav.size()));
    char utf8[MAX_PATH * 3];
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, utf8, sizeof utf8, nullptr, nullptr);
    return utf8;
}

struct Recorder : SoundSink {
    void play(const std::string& path) override { played.push_back(path); }
    void stop() override { ++stops; }
    std::vector<std::string> played;
    int stops = 0;
};

} // namespace

TEST_CASE("playing returns at once and stopping ends the sound")
{
    const std::string file = writeSilence();
    const auto start = std::chrono::steady_clock::now();
    playSoundFile(file);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    CHECK(elapsed < std::chrono::milliseconds(1500));
    stopSound();
}

TEST_CASE("a missing file is silent and does not fail")
{
    playSoundFile("C:\\no such folder\\nothing.wav");
    playSoundFile("");
    stopSound();
}

TEST_CASE("the test sink receives both calls")
{
    Recorder recorder;
    setSoundSinkForTesting(&recorder);
    playSoundFile("x.wav");
    stopSound();
    setSoundSinkForTesting(nullptr);
    CHECK(recorder.played == std::vector<std::string> { "x.wav" });
    CHECK(recorder.stops == 1);
}
