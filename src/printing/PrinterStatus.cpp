/*
 * Maps lastOutcome to the short name the lastOutcome property exposes, empty for None.
 */
#include "PrinterStatus.h"

namespace lanyardo {

QString PrinterStatus::lastOutcomeName() const
{
    switch (lastOutcome) {
    case Outcome::None:
        return {};
    case Outcome::Printed:
        return QStringLiteral("printed");
    case Outcome::Failed:
        return QStringLiteral("failed");
    case Outcome::TimedOut:
        return QStringLiteral("timeout");
    }
    // Only reached for a value outside the four enumerators.
    return {};
}

} // namespace lanyardo
