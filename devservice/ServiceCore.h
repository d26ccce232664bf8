#pragma once

#include "KnobBoard.h"
#include "RequestLog.h"
#include "ServiceValues.h"

#include <QSslConfiguration>
#include <QString>

// What all areas of one service process share: knobs, the request log, the
// deployment values, and where keys and state live.
class ServiceCore {
public:
    ServiceCore(const QString& keyDir, const QString& stateDir);

    KnobBoard& knobs() { return m_knobs; }
    RequestLog& log() { return m_log; }
    ServiceValues& values() { return m_values; }
    const ServiceValues& values() const { return m_values; }

    QString keyDir() const { return m_keyDir; }
    QString stateDir() const { return m_stateDir; }

    // The dev server certificate, loaded once.
    bool tlsConfiguration(QSslConfiguration* configuration, QString* error);

    // Knobs, records and values back to how the process started.
    void reset();

private:
    KnobBoard m_knobs;
    RequestLog m_log;
    ServiceValues m_values;
    QString m_keyDir;
    QString m_stateDir;
    bool m_tlsLoaded = false;
    QSslConfiguration m_tls;
};
