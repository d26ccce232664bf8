// The TLS settings every HTTPS client of the launcher uses.
#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <functional>

class QObject;

class TlsConfig {
public:
    // Dev builds trust the dev world's certificate authority beside the
    // system's roots, and reading the roots takes long enough to be felt at
    // start-up: this starts building that list on a thread of its own.
    // Start-up calls it first thing; the functions below start it themselves
    // when nobody has. Release builds have nothing to build.
    static void prepare();

    // Release builds: Qt's default configuration. Dev builds: the system's
    // roots plus the dev world's certificate authority; waits while the list
    // is still being built.
    static QSslConfiguration forClients();

    // Runs `then` on `context`'s thread (the GUI thread) once forClients()
    // no longer waits: before returning when that is already so, never when
    // `context` is gone first. Requests sent from the GUI thread go through
    // here, so it never waits for the list.
    static void whenReady(QObject* context, std::function<void()> then);

    // Dev builds only (a no-op returning false elsewhere): builds the list
    // with `build` (given the dev CA's path) from the next new path on; an
    // empty function restores the real one.
    using Builder = std::function<QList<QSslCertificate>(const QString& caPath)>;
    static bool setBuilderForTest(Builder build);
};
