#pragma once

#include "SettingsRecords.h"

#include <string>

namespace lanyardo {

// The same text as `value.dump()` (compact, members in order, shortest
// numbers), but long plain strings such as a Base64 badge are copied as they
// are instead of going through the escaping serializer character by character.
std::string compactJson(const Json& value);

} // namespace lanyardo
