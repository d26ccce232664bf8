// Text put into an address.
#pragma once

#include <QString>
#include <QUrl>

// Every byte of the UTF-8 text escaped but the unreserved ones (letters,
// digits, "-._~"), so a value in a query or a path segment reads back as
// written: "&", "=", "+", "/" and "%" never end or change it.
inline QString percentEncoded(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}
