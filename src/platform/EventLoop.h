// The event loop Qt runs on every thread of the program.
#pragma once

namespace kestal::platform {

// Picks, before the application object exists, an event loop that wakes a
// thread once for any number of events posted to it while it sleeps. Qt's
// glib-based loop on Linux writes to the thread's wake-up descriptor for every
// posted event, and Qt's network thread posts one for every piece of a body it
// reads: a download of hundreds of MB/s then spent more CPU on wake-ups than
// on its TLS. Qt's own loop on Linux and the Windows loop wake a thread once.
// A choice the user made in the environment (QT_NO_GLIB, even empty) stands.
void chooseEventLoop();

} // namespace kestal::platform
