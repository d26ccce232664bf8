// Windows backend of Crypto: CNG (BCrypt) HMAC, PBKDF2 and RSA verification.
#include "platform/Crypto.h"
#include "platform/WinSupport.h"

#include <bcrypt.h>

#include <atomic>
#include <cstring>
#include <limits>

namespace kestal::platform {
namespace {

std::atomic<bool> g_hmacFails { false };

void closeAlgorithm(BCRYPT_ALG_HANDLE h)
{
    ::BCryptCloseAlgorithmProvider(h, 0);
}
void destroyHash(BCRYPT_HASH_HANDLE h)
{
    ::BCryptDestroyHash(h);
}
void destroyKey(BCRYPT_KEY_HANDLE h)
{
    ::BCryptDestroyKey(h);
}
void* nullCng()
{
    return nullptr;
}
using Algorithm = win::Owner<BCRYPT_ALG_HANDLE, closeAlgorithm, nullCng>;
using Hash = win::Owner<BCRYPT_HASH_HANDLE, destroyHash, nullCng>;
using Key = win::Owner<BCRYPT_KEY_HANDLE, destroyKey, nullCng>;

// CNG wants non-null pointers even for empty buffers.
PUCHAR ptr(ByteView v)
{
    static UCHAR empty = 0;
    return v.empty() ? &empty : const_cast<PUCHAR>(v.data());
}

bool fitsUlong(ByteView v)
{
    return v.size() <= std::numeric_limits<ULONG>::max();
}

// One hash (or HMAC, with a key) over `data`; empty on failure.
Bytes digest(ULONG flags, ByteView key, ByteView data)
{
    if (!fitsUlong(key) || !fitsUlong(data))
        return {};
    Algorithm alg;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(alg.out(), BCRYPT_SHA256_ALGORITHM, nullptr, flags)))
        return {};
    Hash hash;
    if (!BCRYPT_SUCCESS(::BCryptCreateHash(
            alg.get(), hash.out(), nullptr, 0, key.empty() ? nullptr : ptr(key), static_cast<ULONG>(key.size()), 0)))
        return {};
    if (!BCRYPT_SUCCESS(::BCryptHashData(hash.get(), ptr(data), static_cast<ULONG>(data.size()), 0)))
        return {};
    Bytes out(32);
    if (!BCRYPT_SUCCESS(::BCryptFinishHash(hash.get(), out.data(), static_cast<ULONG>(out.size()), 0)))
        return {};
    return out;
}

ByteView withoutLeadingZeros(ByteView v)
{
    while (!v.empty() && v.front() == 0)
        v = v.subspan(1);
    return v;
}

// CNG refuses an HMAC without a secret; HMAC pads the key with zeros to the
// block size, so one zero byte is the same key.
ByteView hmacKey(ByteView key)
{
    static const std::uint8_t zero = 0;
    return key.empty() ? ByteView(&zero, 1) : key;
}

} // namespace

Bytes hmacSha256(ByteView key, ByteView data)
{
    if (g_hmacFails.load())
        return {};
    return digest(BCRYPT_ALG_HANDLE_HMAC_FLAG, hmacKey(key), data);
}

Bytes pbkdf2HmacSha256(ByteView password, ByteView salt, std::uint32_t rounds, std::size_t length)
{
    if (g_hmacFails.load() || rounds == 0 || length == 0 || length > std::numeric_limits<ULONG>::max()
        || !fitsUlong(password) || !fitsUlong(salt))
        return {};
    const ByteView key = hmacKey(password);
    Algorithm hmac;
    if (!BCRYPT_SUCCESS(
            ::BCryptOpenAlgorithmProvider(hmac.out(), BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG)))
        return {};
    Bytes out(length);
    if (!BCRYPT_SUCCESS(::BCryptDeriveKeyPBKDF2(hmac.get(), ptr(key), static_cast<ULONG>(key.size()),
            salt.empty() ? nullptr : ptr(salt), static_cast<ULONG>(salt.size()), rounds, out.data(),
            static_cast<ULONG>(length), 0)))
        return {};
    return out;
}

void setHmacFailureForTest(bool fail)
{
    g_hmacFails.store(fail);
}

bool verifyRsaPkcs1Sha256(ByteView modulus, ByteView exponent, ByteView message, ByteView signature)
{
    modulus = withoutLeadingZeros(modulus);
    exponent = withoutLeadingZeros(exponent);
    if (modulus.empty() || exponent.empty() || signature.empty() || modulus.size() > 2048 || exponent.size() > 2048
        || !fitsUlong(message) || signature.size() > 2048)
        return false;

    // BCRYPT_RSAKEY_BLOB, then the public exponent and the modulus, both big-endian.
    Bytes blob(sizeof(BCRYPT_RSAKEY_BLOB) + exponent.size() + modulus.size());
    BCRYPT_RSAKEY_BLOB header {};
    header.Magic = BCRYPT_RSAPUBLIC_MAGIC;
    unsigned bits = 8 * static_cast<unsigned>(modulus.size());
    for (std::uint8_t top = modulus.front(); !(top & 0x80); top <<= 1)
        --bits;
    header.BitLength = bits;
    header.cbPublicExp = static_cast<ULONG>(exponent.size());
    header.cbModulus = static_cast<ULONG>(modulus.size());
    std::memcpy(blob.data(), &header, sizeof header);
    std::memcpy(blob.data() + sizeof header, exponent.data(), exponent.size());
    std::memcpy(blob.data() + sizeof header + exponent.size(), modulus.data(), modulus.size());

    Algorithm rsa;
    Key key;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(rsa.out(), BCRYPT_RSA_ALGORITHM, nullptr, 0))
        || !BCRYPT_SUCCESS(::BCryptImportKeyPair(
            rsa.get(), nullptr, BCRYPT_RSAPUBLIC_BLOB, key.out(), blob.data(), static_cast<ULONG>(blob.size()), 0)))
        return false;

    Bytes hash = digest(0, {}, message);
    if (hash.size() != 32)
        return false;
    BCRYPT_PKCS1_PADDING_INFO padding { BCRYPT_SHA256_ALGORITHM };
    return BCRYPT_SUCCESS(::BCryptVerifySignature(key.get(), &padding, hash.data(), static_cast<ULONG>(hash.size()),
        ptr(signature), static_cast<ULONG>(signature.size()), BCRYPT_PAD_PKCS1));
}

} // namespace kestal::platform
