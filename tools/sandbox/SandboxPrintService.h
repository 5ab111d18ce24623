#pragma once

#include <QObject>

namespace lanyardo::sandbox {

// The simulated print service on a local WebSocket.
class SandboxPrintService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};

} // namespace lanyardo::sandbox
