/*
 * Defines the badge engine's logging category. Messages below info level are off by default.
 */
#include "BadgeLog.h"

namespace lanyardo {

Q_LOGGING_CATEGORY(lcBadges, "lanyardo.badges", QtInfoMsg)

} // namespace lanyardo
