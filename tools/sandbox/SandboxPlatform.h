#pragma once

#include <QObject>

namespace lanyardo::sandbox {

// The simulated platform: an instance's web origin and the central API on localhost.
class SandboxPlatform : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};

} // namespace lanyardo::sandbox
