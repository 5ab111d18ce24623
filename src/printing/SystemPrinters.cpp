#include "SystemPrinters.h"

#include "PrinterBackend.h"

#ifdef LANYARDO_HAVE_CUPS
#include "CupsPrinters.h"
#endif

namespace lanyardo {

std::unique_ptr<PrinterBackend> makeSystemPrinters(SystemPrinterSettings settings, QObject* parent)
{
#ifdef LANYARDO_HAVE_CUPS
    return std::make_unique<CupsPrinters>(std::move(settings), parent);
#else
    // The Windows print spooler would go here (see docs/ARCHITECTURE.md).
    Q_UNUSED(settings)
    Q_UNUSED(parent)
    return nullptr;
#endif
}

} // namespace lanyardo
