// Qt's byte arrays handed to the platform layer, which takes plain standard
// types.
#pragma once

#include "platform/Bytes.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string>

// A view of the array's bytes, valid while the array lives unchanged.
inline kestal::platform::ByteView byteViewOf(const QByteArray& bytes)
{
    return { reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()) };
}

// A file path as the platform layer takes it, in UTF-8.
inline std::string nativePath(const QString& path)
{
    return path.toUtf8().toStdString();
}
