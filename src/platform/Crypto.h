// Keyed hashes and signature checks (Windows CNG; OpenSSL on Linux).
#pragma once

#include "platform/Bytes.h"

namespace kestal::platform {

// HMAC-SHA256 of `data` under `key`: 32 bytes, or empty when the
// cryptography service refuses (or a test made it refuse).
Bytes hmacSha256(ByteView key, ByteView data);

// Test seam: while set, hmacSha256 fails as the platform call would.
void setHmacFailureForTest(bool fail);

// RSA PKCS#1 v1.5 with SHA-256. The public key is given by its modulus and
// public exponent, both big-endian. False for any mismatch or malformed input.
bool verifyRsaPkcs1Sha256(ByteView modulus, ByteView exponent, ByteView message, ByteView signature);

} // namespace kestal::platform
