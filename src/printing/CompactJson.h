#pragma once

#include "SettingsRecords.h"

#include <string>

namespace lanyardo {

// Compact JSON as `value.dump()` writes it (no white space, members in order,
// the same string escapes), with numbers as JavaScript writes them: shortest
// round-trip digits, 62 rather than 62.0, 2.5e-8 rather than 2.5e-08. Long
// plain strings such as a Base64 badge are copied as they are instead of
// going through the escaping serializer character by character.
std::string compactJson(const Json& value);

// One number in that form; not finite numbers are written as null.
void appendJsonNumber(std::string& out, double value);

} // namespace lanyardo
