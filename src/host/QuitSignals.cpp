#include "QuitSignals.h"

#include <QCoreApplication>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace lanyardo::host {

#ifdef Q_OS_UNIX

namespace {

// A signal handler may do next to nothing: it writes one byte to a socket
// that the event loop watches, which then quits in its own time.
int quitSocket[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(quitSocket[0], &byte, 1);
}

} // namespace

void quitOnTerminationSignals()
{
    auto* app = QCoreApplication::instance();
    if (!app || quitSocket[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, quitSocket) != 0) {
        qWarning("Termination signals will end the program without saving: no socket pair");
        return;
    }
    auto* notifier = new QSocketNotifier(quitSocket[1], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [] {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(quitSocket[1], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // The first signal asks for a clean end; a second one ends it at once.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

#else

void quitOnTerminationSignals() {}

#endif

} // namespace lanyardo::host
