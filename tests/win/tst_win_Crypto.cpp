// CNG backend of Crypto under Wine: HMAC against RFC 4231, PBKDF2 against
// known answers, the failure seam, and RSA verification of a signature made
// once with the openssl command line:
//   openssl genrsa -out key.pem 2048
//   printf 'Kestal manifest for the Windows backend test\n' > msg.txt
//   openssl dgst -sha256 -sign key.pem -out sig.bin msg.txt
//   openssl rsa -in key.pem -noout -modulus; xxd -p sig.bin
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest.h>

#include "platform/Crypto.h"

#include <string>

using namespace kestal::platform;

namespace {

Bytes fromHex(const std::string& hex)
{
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string toHex(const Bytes& b)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::uint8_t c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

Bytes bytesOf(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

constexpr char kModulusHex[] = "d5d8840eea6b42452b0a3dd5edf2634b0439d7da003f636eb3ab46ca7cd79b11"
                               "cc105a48206019f70f83cb2cac68c94c8aa8960c46c54708c4d3835c87152ad0"
                               "9fbb0fb8de5acb9bb68a7f837200e95c6c73e6dfba876011f39e3e76618a05d9"
                               "809e21d54c76d934103e6cd042e6c6bcce5464f9a572161979a610d7cd14bde2"
                               "86afcc2e8654bdf39259f76fbb865c57792ae8387b0116778496e87a30190cfc"
                               "834f09968cbfc19530cf4fadea31bbcdf17a8b08d6547f505d200cbe9b8f035d"
                               "8ec65f4b9708a3001d354fc1e01e01e3745f0011f227ec296841529f7ba4d191"
                               "bc1eb542453c256b6510e3a17b418f28f2560ca14965ad69b9985919c87aee0d";
constexpr char kSignatureHex[] = "7d5b7c203c27460003bc99354523324c8024055328fb3e6d82dc7117c296ffc8"
                                 "42e7e71ae5396968088ce9a8bf13e206ddc40e81acccc0fdc5ae7c39be22730a"
                                 "224be7855b3af6b2683a25ce9442943a974e4dafd4b3f893a39721360c690e28"
                                 "371d691c8f1cf56c7c7dc9d339dd744345f6fc0cb5d3d79e5818060a6445b436"
                                 "0656e305a4b1752e93a9513811675f74e08e11b47ef87f740c0eba591e05a322"
                                 "3f69d45b5278dc71aa7e44e04f81a8d8554910b4ee81b8621b6780529b3a42c9"
                                 "87e317bccee1185979b4b5c7b38ec477aafea58d4fbe72ac913ccbaf43fbe761"
                                 "dea663e01b839817ce65829bf7c1cccaf1927b91fae2ad6cc861249eba1f7859";
constexpr char kMessage[] = "Kestal manifest for the Windows backend test\n";
const Bytes kExponent { 0x01, 0x00, 0x01 };

} // namespace

TEST_CASE("HMAC-SHA256 matches RFC 4231")
{
    struct Vector {
        Bytes key;
        Bytes data;
        const char* expected;
    };
    const Vector vectors[] = {
        { Bytes(20, 0x0b), bytesOf("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7" },
        { bytesOf("Jefe"), bytesOf("what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843" },
        { Bytes(20, 0xaa), Bytes(50, 0xdd), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe" },
        { fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
            "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b" },
        { Bytes(131, 0xaa), bytesOf("Test Using Larger Than Block-Size Key - Hash Key First"),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54" },
        { Bytes(131, 0xaa),
            bytesOf(
                "This is a test using a larger than block-size key and a larger than block-size data. The key needs "
                "to be hashed before being used by the HMAC algorithm."),
            "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2" },
    };
    int n = 0;
    for (const Vector& v : vectors) {
        CAPTURE(n++);
        CHECK(toHex(hmacSha256(v.key, v.data)) == v.expected);
    }
}

TEST_CASE("HMAC-SHA256 with an empty key and empty data")
{
    CHECK(toHex(hmacSha256({}, {})) == "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST_CASE("the failure seam makes HMAC return nothing")
{
    setHmacFailureForTest(true);
    CHECK(hmacSha256(asBytes("Jefe"), asBytes("what do ya want for nothing?")).empty());
    setHmacFailureForTest(false);
    CHECK(hmacSha256(asBytes("Jefe"), asBytes("what do ya want for nothing?")).size() == 32);
}

// RFC 7914, section 11; the rest are the RFC 6070 inputs with SHA-256, and
// empty inputs, as Python's hashlib.pbkdf2_hmac gives them.
TEST_CASE("PBKDF2-HMAC-SHA256 known answers")
{
    struct Vector {
        std::string password;
        std::string salt;
        std::uint32_t rounds;
        const char* expected;
    };
    const Vector vectors[] = {
        { "passwd", "salt", 1,
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
            "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783" },
        { "Password", "NaCl", 80000,
            "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
            "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d" },
        { "password", "salt", 1, "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b" },
        { "password", "salt", 2, "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43" },
        { "password", "salt", 4096, "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a" },
        { "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
            "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9" },
        { std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, "89b69d0516f829893c696226650a8687" },
        { "", "salt", 1, "f135c27993baf98773c5cdb40a5706ce6a345cde61b000a67858650cd6a324d7" },
        { "password", "", 1, "c1232f10f62715fda06ae7c0a2037ca19b33cf103b727ba56d870c11f290a2ab" },
        { "", "", 1000, "4fc58a21c100ce1835b8f9991d738b56965d14b24e1761fbdffc69ac5e0b667a" },
    };
    int n = 0;
    for (const Vector& v : vectors) {
        CAPTURE(n++);
        const std::size_t length = std::string(v.expected).size() / 2;
        CHECK(toHex(pbkdf2HmacSha256(bytesOf(v.password), bytesOf(v.salt), v.rounds, length)) == v.expected);
    }
}

TEST_CASE("PBKDF2 refuses no rounds, no length, and under the failure seam")
{
    CHECK(pbkdf2HmacSha256(asBytes("password"), asBytes("salt"), 0, 32).empty());
    CHECK(pbkdf2HmacSha256(asBytes("password"), asBytes("salt"), 1, 0).empty());
    setHmacFailureForTest(true);
    CHECK(pbkdf2HmacSha256(asBytes("password"), asBytes("salt"), 1, 32).empty());
    setHmacFailureForTest(false);
    CHECK(pbkdf2HmacSha256(asBytes("password"), asBytes("salt"), 1, 32).size() == 32);
}

TEST_CASE("RSA accepts the openssl signature")
{
    const Bytes modulus = fromHex(kModulusHex);
    const Bytes signature = fromHex(kSignatureHex);
    REQUIRE(modulus.size() == 256);
    REQUIRE(signature.size() == 256);
    CHECK(verifyRsaPkcs1Sha256(modulus, kExponent, bytesOf(kMessage), signature));
    Bytes padded = modulus;
    padded.insert(padded.begin(), 0);
    CHECK(verifyRsaPkcs1Sha256(padded, Bytes { 0x00, 0x01, 0x00, 0x01 }, bytesOf(kMessage), signature));
}

TEST_CASE("RSA refuses a tampered message")
{
    const Bytes modulus = fromHex(kModulusHex);
    const Bytes signature = fromHex(kSignatureHex);
    const std::string message = kMessage;
    for (std::size_t i : { std::size_t(0), message.size() / 2, message.size() - 1 }) {
        CAPTURE(i);
        std::string tampered = message;
        tampered[i] = static_cast<char>(tampered[i] ^ 0x01);
        CHECK_FALSE(verifyRsaPkcs1Sha256(modulus, kExponent, bytesOf(tampered), signature));
    }
    CHECK_FALSE(verifyRsaPkcs1Sha256(modulus, kExponent, bytesOf(message + " "), signature));
    CHECK_FALSE(verifyRsaPkcs1Sha256(modulus, kExponent, {}, signature));
}

TEST_CASE("RSA refuses a tampered signature or another key")
{
    const Bytes modulus = fromHex(kModulusHex);
    const Bytes signature = fromHex(kSignatureHex);
    for (std::size_t i = 0; i < signature.size(); i += 17) {
        CAPTURE(i);
        Bytes tampered = signature;
        tampered[i] ^= 0x40;
        CHECK_FALSE(verifyRsaPkcs1Sha256(modulus, kExponent, bytesOf(kMessage), tampered));
    }
    CHECK_FALSE(
        verifyRsaPkcs1Sha256(modulus, kExponent, bytesOf(kMessage), Bytes(signature.begin() + 1, signature.end())));
    CHECK_FALSE(verifyRsaPkcs1Sha256(modulus, kExponent, bytesOf(kMessage), {}));
    Bytes otherModulus = modulus;
    otherModulus[100] ^= 0x01;
    CHECK_FALSE(verifyRsaPkcs1Sha256(otherModulus, kExponent, bytesOf(kMessage), signature));
    CHECK_FALSE(verifyRsaPkcs1Sha256(modulus, Bytes { 0x03 }, bytesOf(kMessage), signature));
    CHECK_FALSE(verifyRsaPkcs1Sha256({}, kExponent, bytesOf(kMessage), signature));
    CHECK_FALSE(verifyRsaPkcs1Sha256(modulus, {}, bytesOf(kMessage), signature));
    CHECK_FALSE(verifyRsaPkcs1Sha256(Bytes(256, 0), kExponent, bytesOf(kMessage), signature));
}
