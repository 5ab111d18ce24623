/*
 * Defines the printing category, named "lanyardo.printing", that the header declares.
 */
#include "PrintingLog.h"

namespace lanyardo {

Q_LOGGING_CATEGORY(lcPrinting, "lanyardo.printing")

} // namespace lanyardo
