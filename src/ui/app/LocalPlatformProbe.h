#pragma once

#include <QObject>
#include <QUrl>

class QTcpSocket;
class QTimer;

namespace lanyardo {

// In the demo flavour the sandbox platform on localhost stands in for the
// internet, and the loopback interface never goes down: this probe tells
// whether something still listens at the platform's address, so that
// stopping the sandbox takes the station offline as unplugging would.
class LocalPlatformProbe : public QObject {
    Q_OBJECT
public:
    LocalPlatformProbe(QUrl platform, int intervalMs, QObject* parent = nullptr);
    bool reachable() const { return m_reachable; }

Q_SIGNALS:
    void reachableChanged(bool reachable);

private:
    void probe();
    void report(bool reachable);

    QUrl m_platform;
    QTcpSocket* m_socket;
    QTimer* m_timer;
    bool m_reachable = true;
};

} // namespace lanyardo
