#pragma once

#include "AppStore.h"
#include "BackgroundTasks.h"
#include "BadgeBatch.h"
#include "BadgePrinter.h"
#include "BadgeRenderer.h"
#include "HostCommands.h"
#include "OfflineCache.h"
#include "PlatformApiClient.h"
#include "PortraitCache.h"
#include "PrintDispatcher.h"
#include "PrintHistory.h"
#include "PrintService.h"

#include <QtQml/qqml.h>

// Types of the lower layers that QML sees as properties of the `Station`
// singleton and of controllers; QML never creates them.
struct AppStoreForeign {
    Q_GADGET
    QML_FOREIGN(lanyardo::AppStore)
    QML_NAMED_ELEMENT(AppStore)
    QML_UNCREATABLE("Owned by the Station")
};

struct BackgroundTasksForeign {
    Q_GADGET
    QML_FOREIGN(lanyardo::BackgroundTasks)
    QML_NAMED_ELEMENT(BackgroundTasks)
    QML_UNCREATABLE("Owned by the Station")
};

struct HostCommandsForeign {
    Q_GADGET
    QML_FOREIGN(lanyardo::HostCommands)
    QML_NAMED_ELEMENT(HostCommands)
    QML_UNCREATABLE("Owned by the Station")
};

struct PlatformApiClientForeign {
    Q_GADGET
    QML_FOREIGN(lanyardo::PlatformApiClient)
    QML_NAMED_ELEMENT(PlatformApiClient)
    QML_UNCREATABLE("Owned by the Station")
};

struct OfflineCacheForeign {
    Q_GADGET
    QML_FOREIGN(lanyardo::OfflineCache)
    QML_NAMED_ELEMENT(OfflineCache)
    QML_UNCREATABLE("Owned by the Station")
};

struct PrintHistoryForeign {
    Q_GADGET
    QML_FOREIGN(lanyardo::PrintHistory)
    QML_NAMED_ELEMENT(PrintHistory)
    QML_UNCREATABLE("Owned by the Station")
};

struct BadgeRendererForeign {
    Q_GADGET
    QML_FOREIGN(lanyardo::BadgeRenderer)
    QML_NAMED_ELEMENT(BadgeRenderer)
    QML_UNCREATABLE("Owned by the Station")
};

struct PrintServiceForeign {
    Q_GADGET
    QML_FOREIGN(lanyardo::PrintService)
    QML_NAMED_ELEMENT(PrintService)
    QML_UNCREATABLE("Owned by the Station")
};

struct PrintDispatcherForeign {
    Q_GADGET
    QML_FOREIGN(lanyardo::PrintDispatcher)
    QML_NAMED_ELEMENT(PrintDispatcher)
    QML_UNCREATABLE("Owned by the Station")
};

struct BadgePrinterForeign {
    Q_GADGET
    QML_FOREIGN(lanyardo::BadgePrinter)
    QML_NAMED_ELEMENT(BadgePrinter)
    QML_UNCREATABLE("Owned by the Station")
};

struct BadgeBatchForeign {
    Q_GADGET
    QML_FOREIGN(lanyardo::BadgeBatch)
    QML_NAMED_ELEMENT(BadgeBatch)
    QML_UNCREATABLE("Owned by BadgeBatchController")
};

struct PortraitCacheForeign {
    Q_GADGET
    QML_FOREIGN(lanyardo::PortraitCache)
    QML_NAMED_ELEMENT(PortraitCache)
    QML_UNCREATABLE("Owned by the Station")
};
