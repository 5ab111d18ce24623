/*
 * Small helpers for tests that check PDFs with command-line tools: finding a tool on PATH, running
 * it with a time limit, and stripping white space from its text output.
 */
#pragma once

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

// Runs the external PDF oracles (qpdf, poppler-utils, zbar-tools) found on PATH.
namespace oracle {

struct Result {
    int exitCode = -1;
    QString out;
    QString err;
};

inline bool available(const QString& tool)
{
    return !QStandardPaths::findExecutable(tool).isEmpty();
}

inline Result run(const QString& tool, const QStringList& args, int timeoutMs = 60000)
{
    QProcess process;
    process.start(QStandardPaths::findExecutable(tool), args);
    Result result;
    // On timeout the process is killed, exitCode stays -1 and err says it timed out.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        result.err = QStringLiteral("timed out");
        return result;
    }
    // A crash also reports -1, so callers comparing with 0 see a failure.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

inline QString withoutWhiteSpace(QString text)
{
    // Every run of white space is removed: a line break and spaces between Jane and Doe leave
    // JaneDoe.
    text.remove(QRegularExpression(QStringLiteral("\\s+")));
    return text;
}

} // namespace oracle
