#include "CliCommands.h"

#include <QApplication>
#include <QTextStream>

namespace {

constexpr auto kUsage = "usage: lanyardo-cli render INPUT -o OUTPUT [--template classic|modern] [--one-file]\n"
                        "       lanyardo-cli printers [--port N | --system [--server HOST:PORT]]\n"
                        "       lanyardo-cli print BADGE.pdf [options] [--system [--server HOST:PORT]]\n";

int usage()
{
    QTextStream(stderr) << kUsage;
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // A GUI application object without a window: fonts, images and sockets need one.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QStringList args = QApplication::arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString command = args.takeFirst();
    // Asked for, the usage is an answer, not an error.
    if (command == u"--help" || command == u"-h") {
        QTextStream(stdout) << kUsage;
        return 0;
    }
    if (command == u"render")
        return lanyardo::cli::renderCommand(args);
    if (command == u"printers")
        return lanyardo::cli::printersCommand(args);
    if (command == u"print")
        return lanyardo::cli::printCommand(args);
    return usage();
}
