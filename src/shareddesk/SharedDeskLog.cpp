/*
 * Defines the shared desk log category, showing warnings and above by default.
 */
#include "SharedDeskLog.h"

Q_LOGGING_CATEGORY(lcSharedDesk, "lanyardo.shareddesk", QtWarningMsg)
