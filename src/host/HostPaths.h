#pragma once

#include <QString>

namespace lanyardo {

// The two per-user directories. Production code takes them from the platform
// convention; tests hand in temporary directories.
struct HostPaths {
    QString configDir; // database files
    QString dataDir;   // settings (store) files

    static HostPaths forCurrentUser();
    // Where a save dialog starts: the user's documents folder, else home.
    static QString saveFolder();
};

} // namespace lanyardo
