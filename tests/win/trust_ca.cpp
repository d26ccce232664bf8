// kestal-trust-ca: puts a PEM certificate authority into the machine's root
// certificate store, as "certutil -addstore Root" does on Windows. The tests
// run it in their Wine prefix before the dev build talks HTTPS to the dev
// service: schannel trusts only what the system's store holds.
//   kestal-trust-ca.exe <ca.pem>
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kestal-trust-ca <ca.pem>\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DWORD size = 0;
    if (pem.empty()
        || !::CryptStringToBinaryA(
            pem.data(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
        std::fprintf(stderr, "kestal-trust-ca: no PEM certificate in the file\n");
        return 1;
    }
    std::vector<BYTE> der(size);
    ::CryptStringToBinaryA(
        pem.data(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr);

    HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
    if (!store) {
        std::fprintf(stderr, "kestal-trust-ca: cannot open the root store (error %lu)\n", ::GetLastError());
        return 1;
    }
    const BOOL added = ::CertAddEncodedCertificateToStore(
        store, X509_ASN_ENCODING, der.data(), size, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    const DWORD error = ::GetLastError();
    ::CertCloseStore(store, 0);
    if (!added) {
        std::fprintf(stderr, "kestal-trust-ca: the store refused the certificate (error %lu)\n", error);
        return 1;
    }
    return 0;
}
