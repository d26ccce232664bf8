#include "HubCrypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <QString>

#include <stdexcept>

namespace HubCrypto {

QByteArray randomBytes(int count)
{
    QByteArray out(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), count) != 1)
        throw std::runtime_error("RAND_bytes failed");
    return out;
}

QString randomText(int length)
{
    static const char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    const QByteArray bytes = randomBytes(length);
    QString out;
    for (char b : bytes)
        out += QLatin1Char(kAlphabet[uchar(b) % (sizeof(kAlphabet) - 1)]);
    return out;
}

QByteArray sha256(const QByteArray& data)
{
    QByteArray out(32, '\0');
    unsigned int length = 0;
    EVP_Digest(data.constData(), size_t(data.size()), reinterpret_cast<unsigned char*>(out.data()), &length,
        EVP_sha256(), nullptr);
    return out;
}

QByteArray hmacSha256(const QByteArray& key, const QByteArray& data)
{
    QByteArray out(32, '\0');
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.constData(), int(key.size()), reinterpret_cast<const unsigned char*>(data.constData()),
        size_t(data.size()), reinterpret_cast<unsigned char*>(out.data()), &length);
    return out;
}

QByteArray pbkdf2Sha256(const QByteArray& password, const QByteArray& salt, int iterations, int length)
{
    QByteArray out(length, '\0');
    PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
        reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()), iterations, EVP_sha256(), length,
        reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

bool same(const QByteArray& a, const QByteArray& b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

QByteArray authHashHex(const QString& password, const QByteArray& salt, const QString& username)
{
    const QByteArray key = pbkdf2Sha256(password.toUtf8(), salt, kIterations, 32);
    return sha256(key + username.toUtf8()).toHex();
}

QByteArray proofHex(const QByteArray& authHashHex, const QByteArray& nonce)
{
    return sha256(authHashHex + nonce).toHex();
}

} // namespace HubCrypto
