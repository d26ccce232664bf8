#pragma once

#include <QByteArray>

// The gzip form of a body, as a web server sends it. Apart from the file
// server's areas so a test's own small server can answer the same way
// without linking the whole dev service.
class GzipEncoder {
public:
    static QByteArray encode(const QByteArray& data);
};
