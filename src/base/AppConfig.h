// The launcher's configuration record (built-in defaults, optionally
// overridden by "kestal.json" next to the program) and the per-user settings
// of subsystem 1.
#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>

#include <optional>

class QUrl;

inline constexpr char kRecentMeshKeysSetting[] = "recentMeshKeys";
inline constexpr char kRecentRoomsSetting[] = "recentRooms";
inline constexpr char kAuthTokenSetting[] = "auth/token";
inline constexpr char kAuthUsernameSetting[] = "auth/username";
inline constexpr char kAuthRememberSetting[] = "auth/remember";

class AppConfig {
public:
    AppConfig();

    QString hubBaseUrl;
    QString easyTierPath;
    QString easyTierCliPath;
    int heartbeatSeconds = 60;
    bool enableUdpBroadcastRelay = true;
    int defaultRpcBasePort = 15901;
    bool directEnable = true;
    QString relayUrl;

    // The defaults with the valid overrides of kestal.json applied.
    static AppConfig load();

    // A fresh handle on the per-user settings store (organisation "Kestal",
    // application "Launcher"); callers keep it only for one access.
    static QSettings userSettings();

    // The folder of the executable, "/"-separated.
    static QString appDir();
    // Dev builds only (no-op returning false elsewhere): makes appDir() answer
    // `dir` for the rest of the process; an empty text restores the real one.
    static bool setAppDirForTest(const QString& dir);

    // A relative path joined to the application folder; absolute ones unchanged.
    QString resolve(const QString& path) const;

    // "localhost", or a dotted-quad 127.x.y.z host. Nothing else (not ::1).
    static bool isLocalHostUrl(const QUrl& url);

    // The machine id, made and stored on first use. Storing waits for the
    // disk (the settings file is flushed); prepareMachineId starts that on a
    // pool thread, and the next loadOrCreateMachineId takes its answer.
    static void prepareMachineId();
    static QString loadOrCreateMachineId();

    static QStringList loadRecentMeshKeys();
    static void pushRecentMeshKey(const QString& key);
    static void clearRecentMeshKeys();

    static QStringList loadRecentRooms();
    static void pushRecentRoom(const QString& roomNo);

    static QString loadGameExePath(const QString& gameKey);
    static void saveGameExePath(const QString& gameKey, const QString& path);

    static QString loadAuthToken();
    static void saveAuthToken(const QString& token);
    static void clearAuthToken();

    static QString loadAuthUsername();
    static void saveAuthUsername(const QString& name);

    static bool loadAuthRemember();
    static void saveAuthRemember(bool on);

    // The "dp1:" form of a secret protected for the current user, shared by
    // every setting that keeps one. nullopt when protection fails.
    static std::optional<QString> protectToDp1(const QString& secret, const QString& description);
    // A stored value back to the secret: "dp1:" values are unprotected (empty
    // when that fails); anything else is returned as it stands.
    static QString unprotectStored(const QString& stored);
};
