// Hashes, keyed hashes, key derivation and signature checks (Windows CNG;
// OpenSSL on Linux).
#pragma once

#include "platform/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kestal::platform {

// HMAC-SHA256 of `data` under `key`: 32 bytes, or empty when the
// cryptography service refuses (or a test made it refuse).
Bytes hmacSha256(ByteView key, ByteView data);

// Test seam: while set, hmacSha256 and pbkdf2HmacSha256 fail as the
// platform call would.
void setHmacFailureForTest(bool fail);

// PBKDF2 with HMAC-SHA256 (RFC 8018): `length` bytes derived from `password`
// and `salt` in `rounds` iterations. Empty when the cryptography service
// refuses, or for no rounds or no length.
Bytes pbkdf2HmacSha256(ByteView password, ByteView salt, std::uint32_t rounds, std::size_t length);

// MD5 of data given in pieces, as published digests of downloads are checked.
// The system's implementation takes noticeably less time per gigabyte than a
// portable one. A hash the service refused gives an empty result until reset.
class Md5 {
public:
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    // Starts over, as if nothing had been added.
    void reset();
    void add(ByteView data);
    // The 16 bytes of the MD5 of everything added since the start; more may
    // be added afterwards, and the next result covers it too.
    Bytes result() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// RSA PKCS#1 v1.5 with SHA-256. The public key is given by its modulus and
// public exponent, both big-endian. False for any mismatch or malformed input.
bool verifyRsaPkcs1Sha256(ByteView modulus, ByteView exponent, ByteView message, ByteView signature);

} // namespace kestal::platform
