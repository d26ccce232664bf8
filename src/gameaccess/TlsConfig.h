// The TLS settings every HTTPS client of the launcher uses.
#pragma once

#include <QSslConfiguration>

class TlsConfig {
public:
    // Release builds: Qt's default configuration. Dev builds: the system's
    // roots plus the dev world's certificate authority.
    static QSslConfiguration forClients();
};
