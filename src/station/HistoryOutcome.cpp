/*
 * Checks isQz before isTimedOut, so a result that is both counts as printed and keeps its
 * timed-out printers; anything else is a viewer outcome.
 */
#include "HistoryOutcome.h"

namespace lanyardo {

PrintOutcome historyOutcome(const PrintResult& result)
{
    if (result.isQz())
        return PrintOutcome::printed(result.printerNames, result.timedOutPrinters);
    if (result.isTimedOut())
        return PrintOutcome::timedOut(result.timedOutPrinters);
    return PrintOutcome::viewer();
}

} // namespace lanyardo
