// The values a deployment supplies: service addresses, host lists and public
// data. Filled at build time from the deployment settings; dev builds can
// replace them at run time so tests can point the launcher at their own world.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The values given out (builtIn(), current()) hold every host in its normal
// form (base/HostName.h): lower case, no final dot.
struct Deployment {
    QString serviceDomain; // game site and hub: "https://" + serviceDomain
    QString relayServerHost; // EasyTier relay server
    QString fileServerUrl; // file server base URL, no trailing "/"
    QStringList cdnHosts;
    QStringList allowedDownloadHosts;
    QString discoveryHost; // gateway discovery server (port 3724)
    QStringList gatewayCandidates; // the two built-in gateway candidates
    QString privateGateway; // the fixed private gateway
    QString productSiteUrl; // announcements
    QString mailDomain;
    QString voiceUrl; // default voice URL
    QString mobileAppUrl; // the mobile app package (its QR picture is built from it)
    QByteArray manifestRsaModulus; // 256 bytes, big-endian; public exponent 65537
    QByteArray tmPub; // 257 bytes written unchanged by the game link
    QString devCaPemPath; // extra certificate authority trusted by dev builds only

    QString gameSiteBaseUrl() const { return QStringLiteral("https://") + serviceDomain; }
    QString hubBaseUrl() const { return QStringLiteral("https://") + serviceDomain; }
    QString relayUrl() const { return QStringLiteral("udp://") + relayServerHost + QStringLiteral(":13110"); }

    // The values in force for this process.
    static const Deployment& current();
    // The values the program was built with.
    static Deployment builtIn();
    // Whether this is a dev build (test hooks and the dev CA exist only there).
    static bool isDevBuild();

    // Dev builds only (a no-op returning false elsewhere): replaces the values
    // in force. A subprocess test sets the environment variable
    // "KESTAL_DEPLOYMENT_OVERRIDE" to a JSON file of overriding keys instead.
    static bool overrideForTest(const Deployment& values);
};
