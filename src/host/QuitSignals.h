#pragma once

namespace lanyardo::host {

// Makes SIGTERM, SIGINT and SIGHUP (a logout of the desktop session, a
// service manager, Ctrl+C in a terminal) end the program as closing its window
// does: the event loop returns and everything after it runs (badges in flight
// recorded, history rows and settings written). A second such signal while
// that runs ends the program at once. Call it once the application object
// exists; nothing to do where these signals do not exist.
void quitOnTerminationSignals();

} // namespace lanyardo::host
