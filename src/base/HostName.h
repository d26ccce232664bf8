// Host names as the deployment's settings and kestal.json give them, in the
// one form every address is built from and every host compared in.
#pragma once

#include <QString>
#include <QUrl>

// A host as Qt's URL class reads it (full-width letters and digits and the
// ideographic full stops mapped, lower case), a Chinese name in its Unicode
// form, and without the final dot of a fully qualified name: the dot would
// stay in the name TLS checks the server's certificate against, which names
// the host without it. "Game.Example.COM." is "game.example.com". A name the
// URL class cannot read comes back in lower case without its final dot, an
// IPv6 address in lower case.
inline QString normalHost(const QString& host)
{
    const QString text = host.trimmed();
    if (text.contains(u':'))
        return text.toLower();
    QString name = QString::fromLatin1(QUrl::toAce(text));
    const bool read = !name.isEmpty();
    if (!read)
        name = text.toLower();
    if (name.endsWith(u'.'))
        name.chop(1);
    return read ? QUrl::fromAce(name.toLatin1(), QUrl::IgnoreIDNWhitelist) : name;
}

// A setting naming a host, maybe with a port ("host:port", "[::1]:443"), its
// host in the normal form.
inline QString normalHostAndPort(const QString& text)
{
    const QString t = text.trimmed();
    if (t.startsWith(u'['))
        return t.toLower();
    const qsizetype colon = t.indexOf(u':');
    if (colon >= 0 && colon == t.lastIndexOf(u':'))
        return normalHost(t.left(colon)) + t.mid(colon);
    return normalHost(t);
}

// A URL setting with its host in the normal form; the rest as written. Text
// that is no URL with a host comes back as it is.
inline QString normalUrl(const QString& text)
{
    QUrl url(text.trimmed(), QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty() || url.host().contains(u':'))
        return text;
    const QString host = normalHost(url.host());
    if (QUrl::toAce(host) == url.host(QUrl::EncodeUnicode).toLatin1())
        return text;
    url.setHost(host);
    return url.toString();
}
