// The process-wide scanner of the running game's client folder for the cheat
// files that the file server's manifest lists.
#pragma once

#include <QHash>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QIODevice;
class QNetworkAccessManager;

class CheatScanner : public QObject {
    Q_OBJECT

public:
    // File operations that tests make fail: CI runs as root, which ignores
    // file permissions. An empty member uses the real operation.
    struct FileHooks {
        // A device opened for reading, or nullptr when it cannot be opened.
        std::function<std::unique_ptr<QIODevice>(const QString& path)> open;
        // Whether the file was removed.
        std::function<bool(const QString& path)> remove;
    };

    // Creates the scanner on the first call.
    static CheatScanner* instance();
    // The program uses instance(); tests make their own.
    explicit CheatScanner(QObject* parent = nullptr);

    void start(const QString& folder);
    void stop();

    bool isManifestLoaded() const { return manifestLoaded; }
    bool isHalted() const { return halted; }
    QString folder() const { return gameDir; }

    // What the UI shows for cheatUndeletable.
    static QString undeletableTitle();
    static QString undeletableText(const QString& path);

    // Dev builds only (no-op returning false elsewhere).
    static bool setFileHooksForTest(FileHooks hooks);

signals:
    void cheatUndeletable(const QString& path);

private slots:
    void refreshManifest();
    void scanOnce();

private:
    void startForLaunchedGame();
    bool isCheat(const QString& fileName, const QString& fullPath);
    void handleUndeletable(const QString& path);
    bool liesInside(const QString& path, const QString& canonicalRoot) const;

    QString gameDir;
    QTimer scanTimer;
    QTimer manifestTimer;
    QHash<QString, QPair<QString, qint64>> cheats;
    QHash<QString, int> failCounts;
    bool manifestLoaded = false;
    bool halted = false;
    QNetworkAccessManager* manager = nullptr;
};
