#pragma once

#include "ProcessRunner.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

// Runs the external PDF oracles (qpdf, poppler-utils, zbar-tools) found on PATH.
namespace oracle {

using Result = lanyardo::test::ProcessResult;

inline bool available(const QString& tool)
{
    return !QStandardPaths::findExecutable(tool).isEmpty();
}

inline Result run(const QString& tool, const QStringList& args, int timeoutMs = 60000)
{
    return lanyardo::test::runProcess(QStandardPaths::findExecutable(tool), args,
                                      QProcessEnvironment::systemEnvironment(), timeoutMs);
}

inline QString withoutWhiteSpace(QString text)
{
    text.remove(QRegularExpression(QStringLiteral("\\s+")));
    return text;
}

// The text of a PDF file as pdftotext reads it: every page, or pages first to last.
inline QString pdfText(const QString& path, int first = 0, int last = 0)
{
    QStringList args;
    if (first > 0)
        args << QStringLiteral("-f") << QString::number(first) << QStringLiteral("-l") << QString::number(last);
    args << path << QStringLiteral("-");
    const Result result = run(QStringLiteral("pdftotext"), args);
    if (result.exitCode != 0)
        qFatal("pdftotext failed on %s: %s", qPrintable(path), qPrintable(result.err));
    return result.out;
}

// The same of a PDF held in memory.
inline QString pdfTextOf(const QByteArray& pdf)
{
    QTemporaryFile file;
    if (!file.open())
        qFatal("no temporary file");
    file.write(pdf);
    file.close();
    return pdfText(file.fileName());
}

// How many pages pdfinfo finds in a PDF file; -1 when it reads none.
inline int pdfPageCount(const QString& path)
{
    const Result result = run(QStringLiteral("pdfinfo"), {path});
    const QRegularExpressionMatch pages = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(result.out);
    return pages.hasMatch() ? pages.captured(1).toInt() : -1;
}

} // namespace oracle
