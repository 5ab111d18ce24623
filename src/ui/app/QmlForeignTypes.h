#pragma once

#include "AppStore.h"
#include "BadgeBatch.h"
#include "PortraitCache.h"

#include <QtQml/qqml.h>

// Types of the lower layers that views see as properties (of the `Station`
// singleton and of controllers); QML never creates them.
struct AppStoreForeign {
    Q_GADGET
    QML_FOREIGN(lanyardo::AppStore)
    QML_NAMED_ELEMENT(AppStore)
    QML_UNCREATABLE("Owned by the Station")
};

struct PortraitCacheForeign {
    Q_GADGET
    QML_FOREIGN(lanyardo::PortraitCache)
    QML_NAMED_ELEMENT(PortraitCache)
    QML_UNCREATABLE("Owned by the Station")
};

struct BadgeBatchForeign {
    Q_GADGET
    QML_FOREIGN(lanyardo::BadgeBatch)
    QML_NAMED_ELEMENT(BadgeBatch)
    QML_UNCREATABLE("Owned by BadgeBatchController")
};
