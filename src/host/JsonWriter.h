#pragma once

#include <QString>

#include <nlohmann/json.hpp>
#include <string>

namespace lanyardo {

using Json = nlohmann::ordered_json;

// The program's one JSON writer, for every file it stores and every text it
// sends. Layout and string escapes are nlohmann's (`dump()` compact,
// `dump(indent)` pretty, members in order, invalid UTF-8 replaced), but
// floating-point numbers are written as JavaScript's JSON.stringify writes
// them: 62 rather than 62.0, 1e-7 rather than 1e-07, 0.000001 rather than
// 1e-06. The stored files and the signed print requests are compared byte
// for byte by peers that write numbers that way.
// indent < 0 writes the compact form, otherwise that many spaces a level.
std::string writeJson(const Json& value, int indent = -1);

// One number as JSON.stringify writes it; not finite numbers are null.
void appendJsonNumber(std::string& out, double value);

// One number as JavaScript's String(number) writes it: the same digits, and
// NaN, Infinity and -Infinity for the numbers JSON has no form for.
QString jsNumberText(double value);

} // namespace lanyardo
