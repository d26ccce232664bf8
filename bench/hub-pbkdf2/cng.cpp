// Milliseconds per key derivation of the hub login on Windows: the platform
// layer's CNG derivation (what AuthClient::deriveKey calls; it opens an HMAC
// provider for each call) beside a direct BCryptDeriveKeyPBKDF2 call on a
// provider opened once, with the same inputs and on the same thread,
// interleaved run by run; both must agree, with each other and with the key
// the Linux program prints.
#include "platform/Crypto.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace kestal::platform;

namespace {

constexpr int kRuns = 9;
constexpr ULONG kRounds = 100000;
constexpr ULONG kKeyBytes = 32;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string hex(const Bytes& b)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::uint8_t c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// This thread's CPU time (user and kernel) in ms: unlike the wall clock it
// does not grow while other work on the machine holds the core.
double threadCpuMs()
{
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user))
        return -1;
    const auto ms
        = [](const FILETIME& t) { return double((ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e4; };
    return ms(kernel) + ms(user);
}

} // namespace

int main()
{
    // The same password (UTF-8 of "correct horse 电池") and salt as the Linux program.
    const char password[] = "correct horse \xe7\x94\xb5\xe6\xb1\xa0";
    const Bytes pw(password, password + std::strlen(password));
    const Bytes salt { 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff };

    BCRYPT_ALG_HANDLE hmac = nullptr;
    if (!BCRYPT_SUCCESS(
            BCryptOpenAlgorithmProvider(&hmac, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
        std::fprintf(stderr, "no HMAC-SHA256 provider\n");
        return 1;
    }
    std::vector<double> launcher, direct, launcherCpu, directCpu;
    Bytes a, b(kKeyBytes);
    bool directOk = true;
    for (int i = 0; i < kRuns; ++i) {
        double cpu = threadCpuMs();
        auto start = std::chrono::steady_clock::now();
        a = pbkdf2HmacSha256(pw, salt, kRounds, kKeyBytes);
        launcher.push_back(msSince(start));
        launcherCpu.push_back(threadCpuMs() - cpu);

        cpu = threadCpuMs();
        start = std::chrono::steady_clock::now();
        directOk = BCRYPT_SUCCESS(BCryptDeriveKeyPBKDF2(hmac, const_cast<PUCHAR>(pw.data()), ULONG(pw.size()),
                       const_cast<PUCHAR>(salt.data()), ULONG(salt.size()), kRounds, b.data(), kKeyBytes, 0))
            && directOk;
        direct.push_back(msSince(start));
        directCpu.push_back(threadCpuMs() - cpu);
    }
    BCryptCloseAlgorithmProvider(hmac, 0);

    const bool same = directOk && a == b;
    std::printf("# PBKDF2-HMAC-SHA256, %lu rounds, %lu bytes; median of %d runs\n", kRounds, kKeyBytes, kRuns);
    std::printf("launcher_platform_cng_ms=%.3f min=%.3f\n", median(launcher),
        *std::min_element(launcher.begin(), launcher.end()));
    std::printf("direct_BCryptDeriveKeyPBKDF2_ms=%.3f min=%.3f\n", median(direct),
        *std::min_element(direct.begin(), direct.end()));
    std::printf("launcher_over_direct=%.3f\n", median(launcher) / median(direct));
    std::printf(
        "thread CPU: launcher_platform_cng_ms=%.1f direct_BCryptDeriveKeyPBKDF2_ms=%.1f launcher_over_direct=%.3f\n",
        median(launcherCpu), median(directCpu), median(launcherCpu) / median(directCpu));
    std::printf("key=%s\n", hex(a).c_str());
    std::printf("same_key=%s\n", same ? "yes" : "NO");
    return same ? 0 : 1;
}
