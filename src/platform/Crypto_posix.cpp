// Linux backend of Crypto: Qt's HMAC; OpenSSL 3 PBKDF2 and RSA verification.
#include "platform/Crypto.h"

#include <QByteArray>
#include <QMessageAuthenticationCode>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <atomic>
#include <climits>
#include <memory>

namespace kestal::platform {
namespace {

std::atomic<bool> g_hmacFails { false };

// OpenSSL treats a null pointer differently from an empty buffer in places;
// an empty span may well have one.
const unsigned char* ptr(ByteView v)
{
    static const unsigned char empty = 0;
    return v.empty() ? &empty : v.data();
}

template <typename T, void (*F)(T*)> struct Deleter {
    void operator()(T* p) const { F(p); }
};
using BigNum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

Pkey rsaPublicKey(ByteView modulus, ByteView exponent)
{
    BigNum n(BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr));
    BigNum e(BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr));
    if (!n || !e || BN_is_zero(n.get()) || BN_is_zero(e.get()))
        return nullptr;
    ParamBuilder bld(OSSL_PARAM_BLD_new());
    if (!bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1
        || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1)
        return nullptr;
    Params params(OSSL_PARAM_BLD_to_param(bld.get()));
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1
        || EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    return Pkey(raw);
}

} // namespace

// Qt's rather than OpenSSL's: the first request signature is made on the GUI
// thread while start-up puts the login dialog up, and OpenSSL's first use sets
// up its providers and algorithm tables there, a good part of a frame's work.
Bytes hmacSha256(ByteView key, ByteView data)
{
    if (g_hmacFails.load())
        return {};
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256,
        QByteArray::fromRawData(reinterpret_cast<const char*>(ptr(key)), qsizetype(key.size())));
    mac.addData(reinterpret_cast<const char*>(ptr(data)), qsizetype(data.size()));
    const QByteArray result = mac.result();
    if (result.size() != 32)
        return {};
    return Bytes(result.begin(), result.end());
}

void setHmacFailureForTest(bool fail)
{
    g_hmacFails.store(fail);
}

Bytes pbkdf2HmacSha256(ByteView password, ByteView salt, std::uint32_t rounds, std::size_t length)
{
    if (g_hmacFails.load() || rounds == 0 || rounds > INT_MAX || length == 0 || length > INT_MAX
        || password.size() > INT_MAX || salt.size() > INT_MAX)
        return {};
    Bytes out(length);
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(ptr(password)), static_cast<int>(password.size()), ptr(salt),
            static_cast<int>(salt.size()), static_cast<int>(rounds), EVP_sha256(), static_cast<int>(length), out.data())
        != 1)
        return {};
    return out;
}

bool verifyRsaPkcs1Sha256(ByteView modulus, ByteView exponent, ByteView message, ByteView signature)
{
    if (modulus.empty() || exponent.empty() || signature.empty() || modulus.size() > 2048 || exponent.size() > 2048)
        return false;
    Pkey key = rsaPublicKey(modulus, exponent);
    if (!key)
        return false;
    MdCtx md(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr; // owned by md
    if (!md || EVP_DigestVerifyInit_ex(md.get(), &pctx, "SHA256", nullptr, nullptr, key.get(), nullptr) != 1
        || EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1)
        return false;
    return EVP_DigestVerify(md.get(), signature.data(), signature.size(), ptr(message), message.size()) == 1;
}

} // namespace kestal::platform
