/*
 * Builds one platform client and one offline cache per `HostServices`, parented to that object so
 * they live as long as it does. `forServices` returns an existing direct child or builds one with
 * the built-in endpoint; `install` builds one against a given endpoint and asserts that none
 * exists yet.
 */
#include "PlatformServices.h"

#include "AppStore.h"
#include "HostServices.h"
#include "OfflineCache.h"
#include "PlatformApiClient.h"

namespace lanyardo {

PlatformServices::PlatformServices(HostServices* services, const QString& apiBaseUrl)
    : QObject(services)
    , m_apiBaseUrl(apiBaseUrl)
    , m_client(new PlatformApiClient(services->http(), AppStore::forServices(services), apiBaseUrl, this))
    , m_cache(new OfflineCache(services->database(), this))
{
}

QString PlatformServices::defaultApiBaseUrl()
{
    // The endpoint is fixed at build time through the `LANYARDO_UI_API_BASE_URL` macro.
    return QStringLiteral(LANYARDO_UI_API_BASE_URL);
}

PlatformServices* PlatformServices::forServices(HostServices* services)
{
    // Only direct children are searched, so repeated calls on the same services return the one
    // instance.
    if (auto* existing = services->findChild<PlatformServices*>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new PlatformServices(services, defaultApiBaseUrl());
}

PlatformServices* PlatformServices::install(HostServices* services, const QString& apiBaseUrl)
{
    Q_ASSERT(!services->findChild<PlatformServices*>(QString(), Qt::FindDirectChildrenOnly));
    return new PlatformServices(services, apiBaseUrl);
}

} // namespace lanyardo
