#pragma once

#include "AppStore.h"

#include <QtQml/qqml.h>

// Core types that QML sees, registered from this module.
struct AppStoreForeign {
    Q_GADGET
    QML_FOREIGN(lanyardo::AppStore)
    QML_NAMED_ELEMENT(AppStore)
    QML_SINGLETON
};
