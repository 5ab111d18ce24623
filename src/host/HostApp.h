#pragma once

namespace lanyardo::host {

// Builds the application, its services and the main window, runs the event
// loop and saves every open settings file at exit. Returns the exit code.
int run(int argc, char** argv);

} // namespace lanyardo::host
