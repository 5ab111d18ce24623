#pragma once

#include "AppStore.h"
#include "BackgroundTasks.h"
#include "CoroTest.h"
#include "HostCommands.h"
#include "HostServices.h"
#include "SecretStore.h"
#include "Station.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QTest>
#include <QtDebug>
#include <functional>
#include <memory>

namespace lanyardo::test {

// The program's object graph, built through the Station's own constructor
// over temporary directories, with an in-memory secret store, a handler that
// does nothing, the platform client pointed at `apiBaseUrl` (a closed local
// port when the test needs no platform: every request then fails at once) and
// no print service to find (`adjust` may change any of it, e.g. to point at a
// simulated print service). The station is the `Station` singleton of the
// next QML engine.
struct UiTestEnv {
    QTemporaryDir configDir;
    QTemporaryDir dataDir;
    QTemporaryDir tempDir;
    std::unique_ptr<Station> station;

    explicit UiTestEnv(const QString& apiBaseUrl = QStringLiteral("http://localhost:9"),
                       const std::function<void(StationConfig&)>& adjust = {})
    {
        StationConfig config({configDir.path(), dataDir.path()}, std::make_unique<MemorySecretStore>(),
                             std::make_unique<HostCommands>(QStringLiteral("true"), tempDir.path()));
        config.apiBaseUrl = apiBaseUrl;
        config.printServiceClient.ports = {9};
        if (adjust)
            adjust(config);
        station = std::make_unique<Station>(std::move(config));
        station->registerQmlSingleton();
    }

    // Writes still under way land before their directories go.
    ~UiTestEnv()
    {
        try {
            await(station->tasks()->idle());
        } catch (const std::exception& e) {
            qWarning("background tasks still running at the end of the test: %s", e.what());
        }
    }

    AppStore* store() const { return station->store(); }
    HostServices* services() const { return station->services(); }
};

// The program's window, Main.qml over the station registered last, as the
// program creates it; null (with the reason in the log) when it fails.
inline std::unique_ptr<QObject> loadMainWindow(QQmlEngine& engine)
{
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Lanyardo/app/Main.qml")));
    std::unique_ptr<QObject> object(component.create());
    if (!object)
        qWarning().noquote() << component.errorString();
    return object;
}

// Lets queued work (coroutines resuming, deleteLater) run.
inline void settle(int ms = 50)
{
    QTest::qWait(ms);
}

} // namespace lanyardo::test
