/*
 * Defines the lanyardo.platform log category, showing warnings and worse by default.
 */
#include "PlatformLog.h"

Q_LOGGING_CATEGORY(lcPlatform, "lanyardo.platform", QtWarningMsg)
