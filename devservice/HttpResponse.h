// One HTTP answer plus the ways its delivery can be made to misbehave.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

struct HttpResponse {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // A large body is read from a file as the client takes it, instead of
    // from `body` (a volume of a gigabyte package must not sit in memory).
    QString bodyFile;
    qint64 bodyFileOffset = 0;
    qint64 bodyFileLength = 0;
    bool sendContentLength = true;
    bool close = false;

    // Delivery faults, applied by the connection.
    int delayMs = 0; // wait before the status line
    bool hang = false; // never answer, keep the connection open
    qint64 dropAfter = -1; // close the connection after this many body bytes
    qint64 stallAfter = -1; // stop sending after this many body bytes, stay open
    int trickleMs = 0; // send trickleBytes of the body every trickleMs
    qint64 trickleBytes = 1;
    bool endless = false; // the body, then filler until the client goes (no Content-Length)

    // Why the request was refused (not sent; kept for the request record).
    QString refusal;

    qint64 bodySize() const { return bodyFile.isEmpty() ? body.size() : bodyFileLength; }

    // Reads a file body into `body`, for the faults that need its bytes at hand.
    bool loadBodyFile()
    {
        if (bodyFile.isEmpty())
            return true;
        QFile file(bodyFile);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(bodyFileOffset))
            return false;
        body = file.read(bodyFileLength);
        bodyFile.clear();
        return body.size() == bodyFileLength;
    }

    static HttpResponse file(
        int status, const QString& path, qint64 offset, qint64 length, const QByteArray& contentType)
    {
        HttpResponse r = raw(status, {}, contentType);
        r.bodyFile = path;
        r.bodyFileOffset = offset;
        r.bodyFileLength = length;
        return r;
    }

    void setHeader(const QByteArray& name, const QByteArray& value)
    {
        for (auto& h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
                h.second = value;
                return;
            }
        }
        headers.append({ name, value });
    }

    static HttpResponse raw(int status, const QByteArray& body, const QByteArray& contentType)
    {
        HttpResponse r;
        r.status = status;
        r.body = body;
        if (!contentType.isEmpty())
            r.headers.append({ QByteArrayLiteral("Content-Type"), contentType });
        return r;
    }

    static HttpResponse json(int status, const QJsonObject& object)
    {
        return raw(status, QJsonDocument(object).toJson(QJsonDocument::Compact), QByteArrayLiteral("application/json"));
    }

    static HttpResponse json(int status, const QJsonArray& array)
    {
        return raw(status, QJsonDocument(array).toJson(QJsonDocument::Compact), QByteArrayLiteral("application/json"));
    }

    // The error shape of the game site and the hub: {"detail": text}.
    static HttpResponse detail(int status, const QString& text)
    {
        return json(status, QJsonObject { { QStringLiteral("detail"), text } });
    }

    // A refusal that the request log records with its reason.
    static HttpResponse refuse(int status, const QString& text, const QString& reason = {})
    {
        HttpResponse r = detail(status, text);
        r.refusal = reason.isEmpty() ? text : reason;
        return r;
    }
};
