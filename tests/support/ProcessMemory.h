// What the tests and benches of memory read about their own process.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace processmemory {

// The sanitizers bring allocators of their own, which keep freed blocks apart
// for a while on purpose, pad every one and know no limits to set: the
// resident set then says nothing about the code measured.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizerAllocator = true;
#else
constexpr bool kSanitizerAllocator = false;
#endif
#else
constexpr bool kSanitizerAllocator = false;
#endif

// A figure of /proc/self/status in KiB ("VmRSS:", "VmHWM:"), -1 without it.
inline qint64 statusKib(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = status.readAll();
    const qsizetype at = text.indexOf(key);
    if (at < 0)
        return -1;
    const qsizetype from = at + qstrlen(key);
    return text.mid(from, text.indexOf('\n', at) - from).trimmed().split(' ').value(0).toLongLong();
}

} // namespace processmemory
