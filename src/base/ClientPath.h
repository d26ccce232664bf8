// Where the game client is: the setting "wow_path", the full path of the
// chosen Wow.exe. Everything that chooses a client stores it through here, so
// that the pages which show or use the path follow the choice at once instead
// of at the next start of the launcher.
#pragma once

#include <QObject>
#include <QString>

class ClientPath : public QObject {
    Q_OBJECT

public:
    static ClientPath* instance();

    // The stored path; empty when the setting is unset or not a text.
    static QString stored();
    // Stores the path, then tells the listeners. Any thread: a listener hears
    // it on its own thread, after the setting holds the new path.
    static void store(const QString& exePath);

signals:
    void changed(const QString& exePath);

private:
    ClientPath() = default;
};
