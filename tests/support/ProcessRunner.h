#pragma once

#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace lanyardo::test {

// What a program that a test ran left: its exit code (-1 when it crashed,
// could not start or was stopped at its time limit) and its output as text.
struct ProcessResult {
    int exitCode = -1;
    QString out;
    QString err;
};

// Whether the test's own event loop runs while the program does: it must when
// the program talks to a server that lives in the test's process (the
// simulated print service, the sandbox platform).
enum class WhileRunning { Block, ServeEvents };

// Runs `program` to its end and gives its result; a program still running
// after `timeoutMs` is killed ("timed out" in its error output).
inline ProcessResult runProcess(const QString& program, const QStringList& arguments,
                                const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                                int timeoutMs = 60000, WhileRunning whileRunning = WhileRunning::Block)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    bool timedOut = false;
    if (whileRunning == WhileRunning::ServeEvents) {
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        QTimer::singleShot(timeoutMs, &loop, [&] {
            timedOut = true;
            process.kill();
        });
        process.start(program, arguments);
        if (process.state() != QProcess::NotRunning)
            loop.exec();
        process.waitForFinished(5000);
    } else {
        process.start(program, arguments);
        if (!process.waitForFinished(timeoutMs) && process.state() != QProcess::NotRunning) {
            timedOut = true;
            process.kill();
            process.waitForFinished();
        }
    }
    ProcessResult result;
    if (!timedOut && process.error() != QProcess::FailedToStart && process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = timedOut ? QStringLiteral("timed out") : QString::fromUtf8(process.readAllStandardError());
    return result;
}

} // namespace lanyardo::test
