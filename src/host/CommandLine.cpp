/*
 * Answers the help and version flags before anything else starts: answerCommandLine scans the
 * arguments after the program name and returns the text and exit code, built by versionLine and
 * helpText from the product constants, or nothing so that the window opens.
 */
#include "CommandLine.h"

#include "AppIdentity.h"

#include <QFileInfo>

namespace lanyardo::host {

namespace {

QString versionLine()
{
    return QStringLiteral("%1 %2\n").arg(QString::fromLatin1(kProductName), QString::fromLatin1(kAppVersion));
}

QString helpText(const QString& program)
{
    return QStringLiteral("Usage: %1 [--help | --version]\n"
                          "\n"
                          "%2 prints name badges at an event's registration desk.\n"
                          "Without options it opens the station's window.\n"
                          "\n"
                          "  -h, --help     show this help and exit\n"
                          "  -v, --version  show the version and exit\n")
        .arg(program, QString::fromLatin1(kProductName));
}

} // namespace

std::optional<CommandLineAnswer> answerCommandLine(const QStringList& arguments)
{
    // With an empty list the usage line falls back to a fixed name; otherwise only the file name
    // is shown, so "/usr/bin/lanyardo" prints as "lanyardo".
    const QString program = arguments.isEmpty() ? QStringLiteral("lanyardo") : QFileInfo(arguments.first()).fileName();
    // Starting at 1 skips the program name; the first flag met decides, so "-h -v" prints the
    // help.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == u"--")
            break; // what follows is not an option
        if (argument == u"--version" || argument == u"-v")
            return CommandLineAnswer{versionLine(), 0};
        if (argument == u"--help" || argument == u"-h")
            return CommandLineAnswer{helpText(program), 0};
    }
    return std::nullopt;
}

} // namespace lanyardo::host
