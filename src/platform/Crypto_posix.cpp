#include "platform/Crypto.h"
namespace kestal::platform {
Bytes hmacSha256(ByteView, ByteView) { return {}; }
void setHmacFailureForTest(bool) {}
bool verifyRsaPkcs1Sha256(ByteView, ByteView, ByteView, ByteView) { return false; }
}
