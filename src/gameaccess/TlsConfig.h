// The TLS settings every HTTPS client of the launcher uses.
#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <functional>

class QObject;

class TlsConfig {
public:
    // Loading the TLS library takes long enough to be felt at start-up, and
    // dev builds also read the system's roots whole to trust the dev world's
    // certificate authority beside them: this does both on a thread of its
    // own. Start-up calls it once its first window is on screen; when nobody
    // has, the functions below do the work on the spot.
    static void prepare();

    // Until prepare() runs, whenReady() holds what it is given instead of
    // building on the spot; forClients() still builds when it must. For a
    // start-up that puts a window up first and prepares afterwards.
    static void deferPreparation();

    // Release builds: Qt's default configuration. Dev builds: the system's
    // roots plus the dev world's certificate authority. Waits while the
    // preparation is still under way.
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
