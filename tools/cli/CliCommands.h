#pragma once

#include <QStringList>

namespace lanyardo::cli {

// Each command takes the arguments after its name and returns the exit code.
int renderCommand(const QStringList& args);
int printersCommand(const QStringList& args);
int printCommand(const QStringList& args);

} // namespace lanyardo::cli
