#pragma once

#include "AppStore.h"
#include "HostCommands.h"
#include "HostServices.h"
#include "PlatformApiClient.h"
#include "SecretStore.h"

#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <memory>

namespace lanyardo::test {

// Host services over temporary directories with an in-memory secret store,
// and the platform client pointed at `apiBaseUrl` (a closed local port when
// the test needs no platform: every request then fails at once).
struct UiTestEnv {
    QTemporaryDir configDir;
    QTemporaryDir dataDir;
    QTemporaryDir tempDir;
    std::unique_ptr<HostServices> services;

    explicit UiTestEnv(const QString& apiBaseUrl = QStringLiteral("http://localhost:9"))
    {
        services = std::make_unique<HostServices>(HostPaths{configDir.path(), dataDir.path()}, new MemorySecretStore,
                                                  new HostCommands(QStringLiteral("true"), tempDir.path()));
        // Constructed with the services as parent, this client is the one every screen shares.
        new PlatformApiClient(services->http(), store(), apiBaseUrl, services.get());
    }

    // Settings writes still on the pool resume on their stores: let them land
    // before the services go.
    ~UiTestEnv()
    {
        QTest::qWait(20);
        QThreadPool::globalInstance()->waitForDone();
        QTest::qWait(20);
    }

    AppStore* store() const { return AppStore::forServices(services.get()); }
};

} // namespace lanyardo::test
