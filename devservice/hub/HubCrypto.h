// The hub's own primitives for the challenge login, on OpenSSL, so that what
// the dev hub checks never comes from the launcher's code.
#pragma once

#include <QByteArray>
#include <QString>

namespace HubCrypto {

constexpr int kIterations = 100000;

QByteArray randomBytes(int count);
// Letters and digits that read apart (no 0/O, 1/l/I), for secrets that go on
// command lines and into names.
QString randomText(int length);
QByteArray sha256(const QByteArray& data);
QByteArray hmacSha256(const QByteArray& key, const QByteArray& data);
QByteArray pbkdf2Sha256(const QByteArray& password, const QByteArray& salt, int iterations, int length);
// Compares in constant time for equal lengths.
bool same(const QByteArray& a, const QByteArray& b);

// What an account stores: hex of SHA-256 over the PBKDF2 key followed by the
// user name. Used to make accounts from a plain password (seed, control channel).
QByteArray authHashHex(const QString& password, const QByteArray& salt, const QString& username);
// What a login must send for a stored auth hash and the nonce handed out.
QByteArray proofHex(const QByteArray& authHashHex, const QByteArray& nonce);

} // namespace HubCrypto
