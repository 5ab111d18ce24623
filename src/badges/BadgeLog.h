#pragma once

#include <QLoggingCategory>

namespace lanyardo {

// Diagnostics of the badge engine ("Failed to load image", "Failed to embed image").
Q_DECLARE_LOGGING_CATEGORY(lcBadges)

} // namespace lanyardo
