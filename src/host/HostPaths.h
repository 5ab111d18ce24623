#pragma once

#include <QString>

namespace lanyardo {

// The two per-user directories. Production code takes them from the platform
// convention; tests hand in temporary directories.
struct HostPaths {
    QString configDir; // database files
    QString dataDir;   // settings (store) files

    static HostPaths forCurrentUser();
};

} // namespace lanyardo
