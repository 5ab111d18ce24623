#pragma once

#include "TextFont.h"

#include <memory>

namespace lanyardo {

// Inter Regular and Inter Bold (4.001), built into the library as resources
// under ":/lanyardo/badges/fonts/". Each is loaded, prepared for PDF and
// compressed once per process; every later call returns the same font. A
// failed load stays cached: every later call fails the same way. Each has
// the fallback fonts of its weight (regularFallbacks, boldFallbacks) for the
// characters it lacks.
struct BadgeFonts {
    std::shared_ptr<const TextFont> regular;
    std::shared_ptr<const TextFont> bold;
};

inline constexpr QLatin1StringView kRegularFontPath{"fonts/Inter-Regular.ttf"};
inline constexpr QLatin1StringView kBoldFontPath{"fonts/Inter-Bold.ttf"};

// Throws lanyardo::Error "Failed to load font {path}: {reason}". Thread-safe.
std::shared_ptr<const TextFont> regularFont();
std::shared_ptr<const TextFont> boldFont();
BadgeFonts badgeFonts();

} // namespace lanyardo
