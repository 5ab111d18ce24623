#pragma once

#include "PrintHistory.h"
#include "PrintResult.h"

namespace lanyardo {

// The history's outcome of a dispatch that ended with `result`: printed on
// the printers that took it, opened in the viewer, or timed out.
PrintOutcome historyOutcome(const PrintResult& result);

} // namespace lanyardo
