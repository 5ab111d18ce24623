#include "CliCommands.h"

#include <QTextStream>

namespace lanyardo::cli {

int renderCommand(const QStringList&)
{
    QTextStream(stderr) << "render: not available yet\n";
    return 1;
}

} // namespace lanyardo::cli
