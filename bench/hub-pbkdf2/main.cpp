// Milliseconds per key derivation of the hub login: the launcher's way
// (AuthClient::deriveKey, through the platform layer), Qt's QPasswordDigestor
// (the launcher's way before) and a direct OpenSSL call, with the same inputs
// and on the same thread, interleaved run by run; all three must agree.
// On Linux the platform layer derives with OpenSSL's PKCS5_PBKDF2_HMAC, so
// launcher_over_openssl compares OpenSSL with itself plus the layer's call;
// the Windows path (CNG) is timed by cng.cpp under Wine.
#include "hub/AuthClient.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QPasswordDigestor>
#include <QTextStream>

#include <openssl/evp.h>

#include <algorithm>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString password = QStringLiteral("correct horse 电池");
    const QByteArray salt = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    constexpr int kRuns = 7;
    QTextStream out(stdout);

    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };

    std::vector<double> launcher;
    std::vector<double> qt;
    std::vector<double> openssl;
    QByteArray a;
    QByteArray q;
    QByteArray b(32, '\0');
    const QByteArray pw = password.toUtf8();
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer t;
        t.start();
        a = AuthClient::deriveKey(password, salt);
        launcher.push_back(t.nsecsElapsed() / 1e6);

        t.restart();
        q = QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, pw, salt, 100000, 32);
        qt.push_back(t.nsecsElapsed() / 1e6);

        t.restart();
        PKCS5_PBKDF2_HMAC(pw.constData(), int(pw.size()), reinterpret_cast<const unsigned char*>(salt.constData()),
            int(salt.size()), 100000, EVP_sha256(), 32, reinterpret_cast<unsigned char*>(b.data()));
        openssl.push_back(t.nsecsElapsed() / 1e6);
    }
    const bool same = a == b && q == b;
    out << "# PBKDF2-HMAC-SHA256, 100000 rounds, 32 bytes; median of " << kRuns << " runs\n";
    out << "# the launcher's derivation on Linux is OpenSSL's: launcher_over_openssl compares OpenSSL with itself\n";
    out << "launcher_deriveKey_ms=" << median(launcher)
        << " min=" << *std::min_element(launcher.begin(), launcher.end()) << "\n";
    out << "qt_QPasswordDigestor_ms=" << median(qt) << " min=" << *std::min_element(qt.begin(), qt.end()) << "\n";
    out << "openssl_PKCS5_PBKDF2_HMAC_ms=" << median(openssl)
        << " min=" << *std::min_element(openssl.begin(), openssl.end()) << "\n";
    out << "launcher_over_openssl=" << median(launcher) / median(openssl) << "\n";
    out << "key=" << a.toHex() << "\n";
    out << "same_key=" << (same ? "yes" : "NO") << "\n";
    return same ? 0 : 1;
}
