// Keyed hashes, key derivation and signature checks (Windows CNG; Qt and
// OpenSSL on Linux).
#pragma once

#include "platform/Bytes.h"

#include <cstddef>
#include <cstdint>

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

// RSA PKCS#1 v1.5 with SHA-256. The public key is given by its modulus and
// public exponent, both big-endian. False for any mismatch or malformed input.
bool verifyRsaPkcs1Sha256(ByteView modulus, ByteView exponent, ByteView message, ByteView signature);

} // namespace kestal::platform
