#pragma once

#include "HostPaths.h"
#include "PrintService.h"
#include "PrintServiceClient.h"
#include "QtTranslations.h"
#include "SystemPrinters.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QJSEngine;
class QQmlEngine;

namespace lanyardo {

class AppStore;
class BackgroundTasks;
class BadgePrinter;
class BadgeRenderer;
class HostCommands;
class HostServices;
class OfflineCache;
class PlatformApiClient;
class PortraitCache;
class PrintDispatcher;
class PrintHistory;
class PrinterBackend;
class SecretStore;
class SharedRecord;

// What a station is built from: the program takes `forCurrentUser()`, tests
// hand in temporary directories, an in-memory secret store and sandbox addresses.
struct StationConfig {
    HostPaths paths;
    std::unique_ptr<SecretStore> secrets;
    std::unique_ptr<HostCommands> commands;
    QString apiBaseUrl;
    PrintServiceClient::Settings printServiceClient; // the real service's addresses unless changed
    PrintService::ConnectPolicy connectPolicy;
    SystemPrinterSettings systemPrinters; // the system's own scheduler unless changed
    // Until the first reachability report the station counts as online.
    bool initiallyOnline = true;
    // How often the station checks that something still listens at the
    // platform's address (0: never). The demo sets it: its sandbox on
    // localhost stands in for the internet, and stopping it should take the
    // station offline as unplugging would.
    int platformProbeIntervalMs = 0;

    StationConfig(HostPaths paths, std::unique_ptr<SecretStore> secrets, std::unique_ptr<HostCommands> commands);
    StationConfig(StationConfig&&) noexcept;
    StationConfig& operator=(StationConfig&&) noexcept;
    ~StationConfig();

    // The program's set-up: the per-user directories, the system's credential
    // store, the system's default handlers, the built-in platform endpoint.
    static StationConfig forCurrentUser();
};

// The composition root: builds the program's object graph once, in dependency
// order, and owns it. It is the one way in for the screens: a controller takes
// the station (in C++ through its constructor, in QML as the required
// `station` bound to the `Station` singleton) and asks it for the parts it
// uses. Later members are destroyed first.
class Station : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_MOC_INCLUDE("AppStore.h")
    Q_MOC_INCLUDE("PortraitCache.h")
    Q_MOC_INCLUDE("SharedRecord.h")

    // What views bind to themselves: the state container (texts, online,
    // scan-to-print) and the cards' portraits. Every other part, the host's
    // services among them, is reached through a controller.
    Q_PROPERTY(lanyardo::AppStore* store READ store CONSTANT)
    Q_PROPERTY(lanyardo::PortraitCache* portraits READ portraits CONSTANT)
    // The desks' shared record: its state for the header (off unless set up).
    Q_PROPERTY(lanyardo::SharedRecord* sharedRecord READ sharedRecord CONSTANT)

public:
    explicit Station(StationConfig config, QObject* parent = nullptr);
    // Records the badges still in flight, writes the queued history rows and
    // every open settings file once more, then takes the graph down.
    ~Station() override;

    HostServices* services() const { return m_services.get(); }
    BackgroundTasks* tasks() const;
    HostCommands* commands() const;
    AppStore* store() const { return m_store.get(); }
    PlatformApiClient* platform() const { return m_platform.get(); }
    OfflineCache* cache() const { return m_cache.get(); }
    PrintHistory* history() const { return m_history.get(); }
    BadgeRenderer* renderer() const { return m_renderer.get(); }
    PrintService* printService() const { return m_printService.get(); }
    // This computer's printers; null where this build has no print system for them.
    PrinterBackend* systemPrinters() const { return m_systemPrinters.get(); }
    PrintDispatcher* dispatcher() const { return m_dispatcher.get(); }
    BadgePrinter* badgePrinter() const { return m_badgePrinter.get(); }
    PortraitCache* portraits() const { return m_portraits.get(); }
    // The record several desks of an event share; off unless set up.
    SharedRecord* sharedRecord() const { return m_sharedRecord.get(); }
    int platformProbeIntervalMs() const { return m_platformProbeIntervalMs; }

    // Makes this station the `Station` singleton of module "Lanyardo" for
    // every QML engine that first uses the singleton from now on (engines that
    // already use one keep theirs). Call it before the engine loads a view.
    void registerQmlSingleton();
    // The QML singleton's factory: the station registered last.
    static Station* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

private:
    // Waits a little for badges at a printer, records those still out and
    // writes the queued history rows.
    void finishWork();

    std::unique_ptr<HostServices> m_services;
    std::unique_ptr<AppStore> m_store;
    std::unique_ptr<PlatformApiClient> m_platform;
    std::unique_ptr<OfflineCache> m_cache;
    std::unique_ptr<PrintHistory> m_history;
    std::unique_ptr<SharedRecord> m_sharedRecord;
    std::unique_ptr<BadgeRenderer> m_renderer;
    std::unique_ptr<PrintService> m_printService;
    std::unique_ptr<PrinterBackend> m_systemPrinters;
    std::unique_ptr<PrintDispatcher> m_dispatcher;
    std::unique_ptr<BadgePrinter> m_badgePrinter;
    std::unique_ptr<PortraitCache> m_portraits;
    host::QtTranslations m_qtTranslations; // Qt's own texts in the station's language
    int m_platformProbeIntervalMs = 0;
};

} // namespace lanyardo
