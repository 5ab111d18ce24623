/*
 * Starts the sandbox for the demo: parses the command line, handles the trust list commands that
 * exit at once, then starts the simulated platform, the print service and, on Unix and on request,
 * private CUPS printers and a PostgreSQL server, and runs the event loop. Lines such as
 * CUPS_SERVER=... and PGHOST=... are printed on their own so that a script reading the output can
 * pick them up.
 */
#include "SandboxPlatform.h"
#include "SandboxPrintService.h"
#ifdef Q_OS_UNIX
#include "SandboxDatabase.h"
#include "SandboxSystemPrinters.h"
#endif

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QTextStream>

#include <cstdio>

#ifdef LANYARDO_SANDBOX_PORT
// The platform port's default when --port is not given; the print service's port is set
// separately.
constexpr int kDefaultPort = LANYARDO_SANDBOX_PORT; // the demo build's platform address
#else
constexpr int kDefaultPort = 0; // any free port
#endif

// lanyardo-sandbox: starts the simulated platform and print service for the demo.
int main(int argc, char** argv)
{
    // A server without windows: it must start on machines without a display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser options;
    options.addHelpOption();
    const QCommandLineOption platformPort(QStringLiteral("port"),
                                          QStringLiteral("Port of the simulated platform (0: any free one)."),
                                          QStringLiteral("port"), QString::number(kDefaultPort));
    const QCommandLineOption mfa(QStringLiteral("mfa"), QStringLiteral("The demo account asks for an MFA code."));
    const QCommandLineOption scanEvery(QStringLiteral("scan-every"),
                                       QStringLiteral("Check in one ticket of the 60-participant event every N ms."),
                                       QStringLiteral("ms"), QStringLiteral("0"));
    // The demo's own events fit on one page; these make the event list page as a real desk's does.
    const QCommandLineOption moreEvents(QStringLiteral("more-events"),
                                        QStringLiteral("Upcoming workshop events added to the demo data (default 40)."),
                                        QStringLiteral("count"), QStringLiteral("40"));
    // Tokens that never expire would leave the refresh path unwalked in the demo.
    const QCommandLineOption tokenLifetime(
        QStringLiteral("token-lifetime"),
        QStringLiteral("Access tokens expire this many seconds after they are issued (0: never)."),
        QStringLiteral("seconds"), QStringLiteral("0"));
    // A large congress shows how the desk copes with a list far beyond the demo's 5,000.
    const QCommandLineOption congress(QStringLiteral("congress"),
                                      QStringLiteral("Add a congress event with this many participants (0: none)."),
                                      QStringLiteral("count"), QStringLiteral("0"));
    // The print service's site manager: what the onboarding wizard asks a user to do in the real one.
    const QCommandLineOption trust(
        QStringLiteral("trust"),
        QStringLiteral("Add the certificate in this file (the one the wizard saved, e.g. "
                       "~/Downloads/lanyardo-certificate.crt) to the print service's trust list, then exit. "
                       "A running sandbox lets it in from the next connection on."),
        QStringLiteral("file"));
    const QCommandLineOption forgetTrusted(QStringLiteral("forget-trusted"),
                                           QStringLiteral("Empty the print service's trust list, then exit."));
    const QCommandLineOption trustList(QStringLiteral("trust-list"),
                                       QStringLiteral("The trust list file (default: %1).")
                                           .arg(lanyardo::sandbox::SandboxPrintService::defaultTrustListFile()),
                                       QStringLiteral("file"),
                                       lanyardo::sandbox::SandboxPrintService::defaultTrustListFile());
    const QCommandLineOption trustAll(QStringLiteral("trust-all"),
                                      QStringLiteral("The print service trusts every certificate (no set-up needed)."));
    const QCommandLineOption failPrinter(
        QStringLiteral("fail-printer"),
        QStringLiteral(
            "The simulated printer <name> refuses every job (a paper jam), so that it turns red at the desk."),
        QStringLiteral("name"));
    const QCommandLineOption failAfter(
        QStringLiteral("fail-after"),
        QStringLiteral("The failing printer (--fail-printer, else \"Sandbox Label Printer 1\") prints <n> jobs first."),
        QStringLiteral("n"));
    // This computer's printers, without touching the computer's own print system.
    const QCommandLineOption systemPrinters(
        QStringLiteral("system-printers"),
        QStringLiteral("Also start a private CUPS scheduler with two simulated label printers; the line "
                       "CUPS_SERVER=... says where (scripts/run.sh hands it to the program)."));
    // Several desks of one event: the shared record they print into.
    const QCommandLineOption desks(
        QStringLiteral("desks"),
        QStringLiteral("Also start a private PostgreSQL server with one database and one login for <n> desks' shared "
                       "record; the lines PGHOST=... to PGPASSFILE=... say where (scripts/run.sh starts n desks on "
                       "it)."),
        QStringLiteral("n"));
    options.addOptions({platformPort, mfa, scanEvery, moreEvents, tokenLifetime, congress, trust, forgetTrusted,
                        trustList, trustAll, failPrinter, failAfter, systemPrinters, desks});
    options.process(app);

    // Read before the branches below because --trust, --forget-trusted and the running print
    // service all use the same file.
    const QString trustListFile = options.value(trustList);
    // --trust is checked first, so with both options only the certificate is added. It exits
    // before anything listens, so it can run beside a running sandbox, which reads the file again
    // at the next connection.
    if (options.isSet(trust)) {
        QString error;
        if (!lanyardo::sandbox::SandboxPrintService::addToTrustList(trustListFile, options.value(trust), &error)) {
            std::fprintf(stderr, "lanyardo-sandbox: %s\n", qPrintable(error));
            return 1;
        }
        std::printf("The print service now trusts %s (trust list: %s)\n", qPrintable(options.value(trust)),
                    qPrintable(trustListFile));
        return 0;
    }
    if (options.isSet(forgetTrusted)) {
        // A missing file already counts as an empty list, so this succeeds.
        if (QFile::exists(trustListFile) && !QFile::remove(trustListFile)) {
            std::fprintf(stderr, "lanyardo-sandbox: cannot remove %s\n", qPrintable(trustListFile));
            return 1;
        }
        std::printf("The print service's trust list is empty\n");
        return 0;
    }

    lanyardo::sandbox::SandboxPlatform platform;
    platform.setMfaRequired(options.isSet(mfa));
    // Negative values become 0, and so does text that is not a number, since toInt() then gives 0.
    platform.setTokenLifetime(std::chrono::seconds(qMax(0, options.value(tokenLifetime).toInt())));
    // A port that is not a number reads as 0, which picks any free port.
    if (!platform.start(quint16(options.value(platformPort).toUInt()))) {
        std::fprintf(stderr, "lanyardo-sandbox: cannot listen on port %s\n", qPrintable(options.value(platformPort)));
        return 1;
    }
    // Clamped to 0..1000: --more-events 5000 adds 1000 events, and a negative count adds none.
    platform.addUpcomingEvents(qBound(0, options.value(moreEvents).toInt(), 1000));
    // Clamped to 0..200000; a count of 0 or below adds no congress and prints nothing.
    if (const int people = qBound(0, options.value(congress).toInt(), 200000); people > 0) {
        platform.addCongress(people);
        std::printf("Congress event with %d participants added\n", people);
    }
    // Passed on unclamped; the default is 0.
    platform.scanTicketsEvery(platform.smallEventId(), options.value(scanEvery).toInt());
    std::printf("Sandbox platform (instance URL and API base URL): %s\n", qPrintable(platform.baseUrl()));
    std::printf("Demo account: %s  password: %s\n", qPrintable(platform.demoEmail()),
                qPrintable(platform.demoPassword()));
    if (platform.mfaRequired())
        std::printf("MFA code: %s\n", qPrintable(platform.mfaCode()));
    if (const int lifetime = options.value(tokenLifetime).toInt(); lifetime > 0)
        std::printf("Access tokens expire after %d s\n", lifetime);
    // Flushes the printf output so these lines come out before the lines written below through
    // separate QTextStream objects, and reach a reader on a pipe at once.
    std::fflush(stdout);

    // Declared in main so that it lives until exec() returns.
    lanyardo::sandbox::SandboxPrintService printService;
    const QString printJobs = QDir::temp().filePath(QStringLiteral("lanyardo-sandbox-print-jobs"));
    // A refused folder or a taken port is only reported; the platform keeps running without the
    // print service.
    if (QString error; !printService.startDemo(printJobs, trustListFile, 8182, &error))
        QTextStream(stderr) << "Print service: " << error << "\n";
    else
        QTextStream(stdout) << "Print service on ws://localhost:8182, jobs land in " << printJobs << Qt::endl;
    // Either option alone sets up a failing printer: --fail-after 3 on its own makes "Sandbox
    // Label Printer 1" print 3 jobs, then refuse every job after them.
    if (options.isSet(failPrinter) || options.isSet(failAfter)) {
        const QString name =
            options.isSet(failPrinter) ? options.value(failPrinter) : QStringLiteral("Sandbox Label Printer 1");
        // Without --fail-after the value is empty and toInt() gives 0, so refusals start with the
        // first job.
        const int printsFirst = qMax(0, options.value(failAfter).toInt());
        // The fields in order: name, 1500 ms per job, the refusal text, not silent, and the jobs
        // printed before refusals. setPrinter replaces a printer of the same name.
        printService.setPrinter({name, 1500, QStringLiteral("Paper jam (simulated)"), false, printsFirst});
        QTextStream(stdout) << "Printer \"" << name << "\" refuses every job after " << printsFirst
                            << " with \"Paper jam (simulated)\"" << Qt::endl;
    }
    // Without --trust-all the service keeps its trust policy as startDemo leaves it, using the
    // trust list file.
    if (options.isSet(trustAll)) {
        printService.setTrustPolicy(lanyardo::sandbox::SandboxPrintService::TrustPolicy::All);
        QTextStream(stdout) << "The print service trusts every certificate" << Qt::endl;
    } else {
        QTextStream(stdout) << "The print service trusts the certificates in " << trustListFile
                            << "; add the one the wizard saves with: lanyardo-sandbox --trust "
                               "~/Downloads/lanyardo-certificate.crt"
                            << Qt::endl;
    }
#ifdef Q_OS_UNIX
    // Made outside the branch so it lives until exec() returns; its destructor then stops the
    // scheduler.
    lanyardo::sandbox::SandboxSystemPrinters cups;
    if (options.isSet(systemPrinters)) {
        // Installed before start() so that a signal during the run quits the event loop and the
        // scheduler is stopped on the way out.
        lanyardo::sandbox::SandboxSystemPrinters::quitOnTerminationSignals();
        QString error;
        // Unlike the print service, a failure here ends the program with 1.
        if (!cups.start(&error)) {
            QTextStream(stderr) << "This computer's printers (simulated) did not start: " << error << Qt::endl;
            return 1;
        }
        QTextStream(stdout) << "This computer's printers (simulated): "
                            << cups.printerNames().join(QStringLiteral(", "))
                            << " on a private CUPS scheduler, jobs land in " << cups.jobFolder() << Qt::endl
                            << "CUPS_SERVER=" << cups.server() << Qt::endl;
    }
    // Like the scheduler, declared outside the branch so the server lives as long as the event
    // loop runs.
    lanyardo::sandbox::SandboxDatabase database;
    if (options.isSet(desks)) {
        // A repeat call after --system-printers changes nothing, as the handlers are installed
        // only once.
        lanyardo::sandbox::SandboxSystemPrinters::quitOnTerminationSignals();
        const QString name = QStringLiteral("lanyardo_demo");
        const QString user = QStringLiteral("lanyardo_desk");
        // Made anew at each start, as the demo account's; it goes only into a
        // file of this user's, never into this log.
        QByteArray secret(16, Qt::Uninitialized);
        // secret.size() / 4 is 4 words of 32 bits, which fill all 16 bytes; toHex() then makes a
        // 32-character password.
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(secret.data()), secret.size() / 4);
        const QString password = QString::fromLatin1(secret.toHex());
        QString passwordFile;
        // The chain stops at the first failure, and database.error() reports that step; an empty
        // path from writePasswordFile also counts as a failure.
        if (!database.start() || !database.createDatabase(name, user, password) ||
            (passwordFile = database.writePasswordFile(name, user, password)).isEmpty()) {
            QTextStream(stderr) << "The desks' shared record did not start: " << database.error() << Qt::endl;
            return 1;
        }
        // The desk count only appears in this text; values below 1, or text that is not a number,
        // show as 1.
        QTextStream(stdout) << "Shared record of " << qMax(1, options.value(desks).toInt())
                            << " desks (PostgreSQL): host 127.0.0.1, port " << database.port() << ", database " << name
                            << ", user " << user << ", password in " << passwordFile << Qt::endl
                            << "PGHOST=127.0.0.1" << Qt::endl
                            << "PGPORT=" << database.port() << Qt::endl
                            << "PGDATABASE=" << name << Qt::endl
                            << "PGUSER=" << user << Qt::endl
                            << "PGPASSFILE=" << passwordFile << Qt::endl;
    }
#endif
    // Returns once quit() is called; the locals are then destroyed in reverse order, stopping the
    // database, the scheduler, the print service and the platform.
    return QGuiApplication::exec();
}
