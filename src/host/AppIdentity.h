#pragma once

#include <QString>

namespace lanyardo {

// Fixed at build time; every layer that needs the program's identity reads it here.
inline constexpr auto kProductName = "Orvanta Lanyardo";
inline constexpr auto kAppIdentifier = "com.quillet.lanyardo";
inline constexpr auto kAppVersion = "0.3.5";
inline constexpr auto kCompanyName = "quillet";
inline constexpr auto kMainWindowLabel = "main";

} // namespace lanyardo
