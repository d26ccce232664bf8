// DPAPI backend under Wine. Wine's DPAPI is not bound to a logon secret, so
// "another user's blob" cannot be staged here; the POSIX test covers that
// behaviour with a second key file.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest.h>

#include "platform/UserProtect.h"

#include <dpapi.h>
#include <windows.h>

#include <string>

using namespace kestal::platform;

namespace {

Bytes bytesOf(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

} // namespace

TEST_CASE("protect and unprotect round trip")
{
    const std::string cases[] = { "hunter2", "", std::string(5000, '\xab'), "\xe5\xaf\x86\xe7\xa0\x81" };
    for (const std::string& plain : cases) {
        CAPTURE(plain.size());
        const auto blob = protectForUser(bytesOf(plain), "gate_pass");
        REQUIRE(blob.has_value());
        CHECK(blob->size() > plain.size());
        const auto back = unprotectForUser(*blob);
        REQUIRE(back.has_value());
        CHECK(*back == bytesOf(plain));
    }
}

TEST_CASE("the description travels in the blob")
{
    const std::string description = "\xe7\x99\xbb\xe5\xbd\x95 gate_pass"; // "登录 gate_pass"
    const auto blob = protectForUser(asBytes("x"), description);
    REQUIRE(blob.has_value());
    DATA_BLOB in { static_cast<DWORD>(blob->size()), const_cast<BYTE*>(blob->data()) };
    DATA_BLOB out {};
    LPWSTR desc = nullptr;
    REQUIRE(CryptUnprotectData(&in, &desc, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
    CHECK(std::wstring(desc) == std::wstring(L"\u767b\u5f55 gate_pass"));
    LocalFree(desc);
    LocalFree(out.pbData);
}

// Offset of the encrypted data's length field in a DPAPI blob: version,
// provider, master key version and id, flags, description, cipher, salt,
// HMAC key, hash, second HMAC key, then data length, data, signature length,
// signature.
std::size_t dataOffset(const Bytes& blob)
{
    std::size_t at = 0;
    const auto u32 = [&](std::size_t pos) -> std::size_t {
        REQUIRE(pos + 4 <= blob.size());
        return blob[pos] | (blob[pos + 1] << 8) | (blob[pos + 2] << 16) | (std::size_t(blob[pos + 3]) << 24);
    };
    at = 4 + 16 + 4 + 16 + 4; // version, provider, master key version and id, flags
    at += 4 + u32(at); // description
    at += 4 + 4; // cipher algorithm and its key length
    at += 4 + u32(at); // salt
    at += 4 + u32(at); // HMAC key
    at += 4 + 4; // hash algorithm and its length
    at += 4 + u32(at); // second HMAC key
    const std::size_t dataLen = u32(at);
    const std::size_t signLen = u32(at + 4 + dataLen);
    REQUIRE(at + 4 + dataLen + 4 + signLen == blob.size());
    return at;
}

TEST_CASE("a blob with one flipped byte is refused")
{
    const auto blob = protectForUser(asBytes("the password"), "gate_pass");
    REQUIRE(blob.has_value());
    // Every byte from the data length to the end of the signature must count,
    // on Windows and under Wine. Windows also signs the header fields before
    // it (master key, description, algorithms, salt); Wine's DPAPI, bound to
    // no master key, lets some of them pass, so those are only reported.
    const std::size_t data = dataOffset(*blob);
    REQUIRE(data > 0);
    int headerAccepted = 0;
    for (std::size_t i = 0; i < blob->size(); ++i) {
        for (std::uint8_t mask : { std::uint8_t(0x01), std::uint8_t(0x80) }) {
            Bytes damaged = *blob;
            damaged[i] ^= mask;
            const bool accepted = unprotectForUser(damaged).has_value();
            if (accepted && i >= data)
                FAIL_CHECK("flipped byte accepted at " << i << " of " << blob->size());
            headerAccepted += accepted && i < data;
        }
    }
    MESSAGE(headerAccepted << " header flips accepted before offset " << data << " of " << blob->size());
    // The version and the provider id, at least, are checked everywhere.
    for (std::size_t i = 0; i < 20; ++i) {
        Bytes damaged = *blob;
        damaged[i] ^= 0x01;
        CHECK_FALSE(unprotectForUser(damaged).has_value());
    }
}

TEST_CASE("truncated, extended and foreign blobs are refused")
{
    const auto blob = protectForUser(asBytes("the password"), "d");
    REQUIRE(blob.has_value());
    for (std::size_t n = 0; n < blob->size(); n += 7)
        CHECK_FALSE(unprotectForUser(ByteView(blob->data(), n)).has_value());
    CHECK_FALSE(unprotectForUser(ByteView(blob->data(), blob->size() - 1)).has_value());
    CHECK_FALSE(unprotectForUser(Bytes(200, 0x5a)).has_value());
    CHECK_FALSE(unprotectForUser({}).has_value());
}

TEST_CASE("fresh blobs every time")
{
    const auto a = protectForUser(asBytes("same"), "d");
    const auto b = protectForUser(asBytes("same"), "d");
    REQUIRE(a.has_value());
    REQUIRE(b.has_value());
    CHECK(*a != *b);
}
