#pragma once

#include <QLoggingCategory>

namespace lanyardo {

// Print service client, signing and dispatcher.
Q_DECLARE_LOGGING_CATEGORY(lcPrinting)

} // namespace lanyardo
