// One HTTP request as it arrived on the wire.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

struct HttpRequest {
    QByteArray method;
    QByteArray target; // exactly as sent: path plus query, undecoded
    QByteArray version;
    QList<QPair<QByteArray, QByteArray>> headers; // names as sent, values trimmed
    QByteArray body;
    QString peer;

    QByteArray path() const
    {
        const qsizetype q = target.indexOf('?');
        return q < 0 ? target : target.left(q);
    }

    QByteArray query() const
    {
        const qsizetype q = target.indexOf('?');
        return q < 0 ? QByteArray() : target.mid(q + 1);
    }

    bool hasHeader(QByteArrayView name) const
    {
        for (const auto& h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    }

    // The first header of that name, case-insensitive; empty when absent.
    QByteArray header(QByteArrayView name) const
    {
        for (const auto& h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        }
        return {};
    }
};
