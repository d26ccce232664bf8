// The download-URL policy, the dotted-version comparison and the hub's
// latest-release client.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QNetworkAccessManager;

namespace vtq::urls {

// The hosts under which downloads are allowed, lower case, without a leading
// dot: the deployment's list, read where it is iterated (tests replace it).
struct DownloadHostTable {
    QStringList::const_iterator begin() const;
    QStringList::const_iterator end() const;
};
inline constexpr DownloadHostTable kDownloadHostSuffixes {};

} // namespace vtq::urls

struct UpdateInfo {
    QString version;
    QString download_url;
    QString notes;
    bool mandatory = false;
};

class UpdateChecker : public QObject {
public:
    using Callback = std::function<void(bool ok, const UpdateInfo& info)>;

    UpdateChecker(const QString& baseUrl, QObject* parent = nullptr);

    // True only for an https URL without user info or explicit port whose
    // host is one of the deployment's allowed download hosts or a subdomain
    // of one. Pure; any thread.
    static bool isAllowedDownloadUrl(const QString& url);

    // True when the dotted version a (1 to 4 decimal parts) is greater than b;
    // false for equal versions and whenever either side is not a version.
    static bool isNewer(const QString& a, const QString& b);

    // GET base + "/api/releases/latest"; `callback` runs on the GUI thread.
    void checkOnce(Callback callback);

private:
    QNetworkAccessManager* m_network;
    QString m_baseUrl;
};
