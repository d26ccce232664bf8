#include "gamefiles/StreamingMd5.h"

#include <QCryptographicHash>
#include <QFile>

QString StreamingMd5::hexOf(QIODevice& device, qint64 chunkSize)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    QByteArray chunk(chunkSize, Qt::Uninitialized);
    for (;;) {
        const qint64 n = device.read(chunk.data(), chunk.size());
        if (n < 0)
            return {};
        if (n == 0)
            break;
        hash.addData(QByteArrayView(chunk.constData(), n));
    }
    return QString::fromLatin1(hash.result().toHex());
}

QString StreamingMd5::hexOfFile(const QString& path, qint64 chunkSize)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return hexOf(file, chunkSize);
}
