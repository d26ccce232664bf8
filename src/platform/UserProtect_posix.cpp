// Linux backend of UserProtect: AES-256-GCM under a per-user random key kept
// 0600 in "<config>/Kestal/protect.key" ($XDG_CONFIG_HOME or ~/.config).
//
// Blob layout (all of it authenticated; everything before the ciphertext is
// the GCM additional data):
//   [0]        version (0x01)
//   [1..12]    random nonce
//   [13..16]   description length, big-endian
//   [17..]     description (UTF-8), ciphertext, 16-byte tag
#include "platform/UserProtect.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestal::platform {
namespace {

constexpr std::uint8_t kVersion = 0x01;
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kHeaderSize = 1 + kNonceSize + 4;

struct Key {
    std::uint8_t bytes[kKeySize] = {};
    ~Key() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

struct Fd {
    int fd = -1;
    explicit Fd(int f)
        : fd(f)
    {
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

std::string configFolder()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') // XDG base directories must be absolute; a relative value is ignored
        return xdg;
    const char* home = std::getenv("HOME");
    if (home && home[0])
        return std::string(home) + "/.config";
    return {};
}

bool makeFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
        struct stat st { };
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    return false;
}

bool readAll(int fd, std::uint8_t* out, std::size_t n)
{
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = ::read(fd, out + done, n - done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        done += static_cast<std::size_t>(r);
    }
    return true;
}

bool writeAll(int fd, const std::uint8_t* in, std::size_t n)
{
    std::size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd, in + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        done += static_cast<std::size_t>(w);
    }
    return true;
}

enum class ReadResult { Ok, Missing, Bad };

// An existing key file must be a regular file of ours, private, exactly 32 bytes.
ReadResult readKeyFile(const std::string& path, Key& key)
{
    Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (f.fd < 0)
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Bad;
    struct stat st { };
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0
        || st.st_size != static_cast<off_t>(kKeySize))
        return ReadResult::Bad;
    std::uint8_t extra;
    if (!readAll(f.fd, key.bytes, kKeySize) || ::read(f.fd, &extra, 1) != 0)
        return ReadResult::Bad;
    return ReadResult::Ok;
}

// The key is written completely to a private temporary file, then linked to
// its final name: link() never replaces an existing file, so two processes
// starting at once agree on one key, and nobody ever sees a half-written one.
ReadResult createKeyFile(const std::string& folder, const std::string& path, Key& key)
{
    if (RAND_bytes(key.bytes, kKeySize) != 1)
        return ReadResult::Bad;
    std::string tmp = folder + "/.protect.key.XXXXXX";
    const mode_t oldMask = ::umask(077);
    const int raw = ::mkostemp(tmp.data(), O_CLOEXEC);
    ::umask(oldMask);
    if (raw < 0)
        return ReadResult::Bad;
    bool ok;
    {
        Fd f(raw);
        ok = ::fchmod(f.fd, 0600) == 0 && writeAll(f.fd, key.bytes, kKeySize) && ::fsync(f.fd) == 0;
    }
    if (ok && ::link(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        if (errno == EEXIST) { // someone else won the race: use theirs
            ::unlink(tmp.c_str());
            return readKeyFile(path, key);
        }
    }
    ::unlink(tmp.c_str());
    return ok ? ReadResult::Ok : ReadResult::Bad;
}

bool loadKey(Key& key, bool createIfMissing)
{
    const std::string config = configFolder();
    if (config.empty())
        return false;
    const std::string folder = config + "/Kestal";
    const std::string path = folder + "/protect.key";
    switch (readKeyFile(path, key)) {
    case ReadResult::Ok:
        return true;
    case ReadResult::Bad:
        return false; // never a new key over a damaged one: that would orphan every blob
    case ReadResult::Missing:
        break;
    }
    if (!createIfMissing || !makeFolder(config) || !makeFolder(folder))
        return false;
    return createKeyFile(folder, path, key) == ReadResult::Ok;
}

} // namespace

std::optional<Bytes> protectForUser(ByteView plain, const std::string& description)
{
    if (plain.size() > 0x7fff0000u || description.size() > 0x7fff0000u)
        return std::nullopt;
    Key key;
    if (!loadKey(key, true))
        return std::nullopt;

    Bytes blob(kHeaderSize + description.size() + plain.size() + kTagSize);
    blob[0] = kVersion;
    if (RAND_bytes(blob.data() + 1, kNonceSize) != 1)
        return std::nullopt;
    const auto n = static_cast<std::uint32_t>(description.size());
    blob[13] = static_cast<std::uint8_t>(n >> 24);
    blob[14] = static_cast<std::uint8_t>(n >> 16);
    blob[15] = static_cast<std::uint8_t>(n >> 8);
    blob[16] = static_cast<std::uint8_t>(n);
    std::memcpy(blob.data() + kHeaderSize, description.data(), description.size());
    const std::size_t aadSize = kHeaderSize + description.size();

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1
        || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes, blob.data() + 1) != 1
        || EVP_EncryptUpdate(ctx.get(), nullptr, &len, blob.data(), static_cast<int>(aadSize)) != 1)
        return std::nullopt;
    std::uint8_t* out = blob.data() + aadSize;
    if (!plain.empty()
        && (EVP_EncryptUpdate(ctx.get(), out, &len, plain.data(), static_cast<int>(plain.size())) != 1
            || static_cast<std::size_t>(len) != plain.size()))
        return std::nullopt;
    if (EVP_EncryptFinal_ex(ctx.get(), out + plain.size(), &len) != 1 || len != 0
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out + plain.size()) != 1)
        return std::nullopt;
    return blob;
}

std::optional<Bytes> unprotectForUser(ByteView blob)
{
    if (blob.size() < kHeaderSize + kTagSize || blob[0] != kVersion)
        return std::nullopt;
    const std::uint32_t n = (std::uint32_t(blob[13]) << 24) | (std::uint32_t(blob[14]) << 16)
        | (std::uint32_t(blob[15]) << 8) | std::uint32_t(blob[16]);
    if (n > blob.size() - kHeaderSize - kTagSize)
        return std::nullopt;
    const std::size_t aadSize = kHeaderSize + n;
    const std::size_t cipherSize = blob.size() - aadSize - kTagSize;
    if (cipherSize > 0x7fff0000u)
        return std::nullopt;

    Key key;
    if (!loadKey(key, false))
        return std::nullopt;

    Bytes plain(cipherSize);
    std::uint8_t tag[kTagSize];
    std::memcpy(tag, blob.data() + aadSize + cipherSize, kTagSize);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1
        || EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes, blob.data() + 1) != 1
        || EVP_DecryptUpdate(ctx.get(), nullptr, &len, blob.data(), static_cast<int>(aadSize)) != 1)
        return std::nullopt;
    if (cipherSize > 0
        && (EVP_DecryptUpdate(ctx.get(), plain.data(), &len, blob.data() + aadSize, static_cast<int>(cipherSize)) != 1
            || static_cast<std::size_t>(len) != cipherSize))
        return std::nullopt;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1
        || EVP_DecryptFinal_ex(ctx.get(), plain.data() + plain.size(), &len) != 1) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;
    }
    return plain;
}

} // namespace kestal::platform
