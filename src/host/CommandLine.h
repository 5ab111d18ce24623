#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace lanyardo::host {

// What the program prints instead of opening its window, and the exit code.
struct CommandLineAnswer {
    QString text;
    int exitCode = 0;
};

// Answers "--version" and "--help" (also "-v" and "-h"), the first one given
// wins. Any other argument gets no answer: Qt takes its own options (such as
// "-platform") and the rest are ignored, so the window opens as usual.
// `arguments` includes the program name first, like argv.
std::optional<CommandLineAnswer> answerCommandLine(const QStringList& arguments);

} // namespace lanyardo::host
