#pragma once

#include <QObject>
#include <QString>

namespace lanyardo {

class HostServices;
class OfflineCache;
class PlatformApiClient;

// The platform client and the offline cache, built once per set of host
// services and shared by the root and every screen.
class PlatformServices : public QObject {
    Q_OBJECT
public:
    // The services' platform parts, built on first use with the build's API endpoint.
    static PlatformServices* forServices(HostServices* services);
    // Builds them against another API endpoint (a local platform in tests);
    // must come before the first `forServices`.
    static PlatformServices* install(HostServices* services, const QString& apiBaseUrl);
    static QString defaultApiBaseUrl();

    PlatformApiClient* client() const { return m_client; }
    OfflineCache* cache() const { return m_cache; }
    QString apiBaseUrl() const { return m_apiBaseUrl; }

private:
    PlatformServices(HostServices* services, const QString& apiBaseUrl);

    QString m_apiBaseUrl;
    PlatformApiClient* m_client;
    OfflineCache* m_cache;
};

} // namespace lanyardo
