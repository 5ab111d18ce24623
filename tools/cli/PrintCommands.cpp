#include "CliCommands.h"

#include <QTextStream>

namespace lanyardo::cli {

int printersCommand(const QStringList&)
{
    QTextStream(stderr) << "printers: not available yet\n";
    return 1;
}

int printCommand(const QStringList&)
{
    QTextStream(stderr) << "print: not available yet\n";
    return 1;
}

} // namespace lanyardo::cli
