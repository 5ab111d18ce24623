#pragma once

#include "SettingsRecords.h"

#include <cmath>
#include <cstdint>

namespace lanyardo {

// A number as the print service's peers write it: integral values without a
// fraction (62, not 62.0), everything else in its shortest round-trip form.
inline Json jsonNumber(double value)
{
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9007199254740992.0)
        return Json(static_cast<std::int64_t>(value));
    return Json(value);
}

} // namespace lanyardo
