#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace lanyardo::host {

// Builds the program's object graph (the composition root) once the
// application exists and before the main window loads; destroying it at exit
// saves what is still open.
using RootFactory = std::function<std::unique_ptr<QObject>()>;

// Builds the application, calls `makeRoot`, loads the main window, runs the
// event loop and destroys the root after the window. Returns the exit code.
int run(int argc, char** argv, const RootFactory& makeRoot);

} // namespace lanyardo::host
