/*
 * Implements the render command: it parses the arguments, then gathers badge inputs into a list of
 * jobs. The inputs can be a single JSON file, a JSON array, a JSON-lines file or a directory of
 * JSON files, and each one is validated on the way in. The jobs are then rendered either as one
 * PDF per job or together as one multi-page PDF. A bad entry becomes a collected problem instead
 * of ending the run, so the other badges still render; written paths go to stdout, and problems go
 * to stderr at the end. The exit code is 2 for usage errors, 1 when anything failed or nothing was
 * found, and 0 otherwise.
 */
#include "CliCommands.h"

#include "BadgeDocumentWriter.h"
#include "BadgeRenderer.h"
#include "BadgeRules.h"
#include "BoundedInput.h"
#include "Error.h"
#include "HttpService.h"
#include "JsonFields.h"
#include "RunTask.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <QThread>

#include <deque>
#include <optional>

// lanyardo-cli render: one badge from a JSON file holding a BadgeRenderInput
// (participant and event records as the platform gives them, `templateId`
// beside them), or many from a directory of such files, a JSON array or a
// JSON-lines file, written into one folder or, with --one-file, into one
// multi-page PDF.
namespace lanyardo::cli {

namespace {

QTextStream& err()
{
    // A function-local static, so every message shares one stream; the stream buffers its text
    // until it is flushed.
    static QTextStream stream(stderr);
    return stream;
}

QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

int renderUsage()
{
    err() << "usage: lanyardo-cli render INPUT -o OUTPUT [--template classic|modern] [--one-file]\n"
             "\n"
             "INPUT is one of:\n"
             "  a .json file with one badge input object: OUTPUT is the PDF file to write\n"
             "  a .json file with an array of badge inputs, a .jsonl/.ndjson file with one\n"
             "  object per line, or a directory of .json files: OUTPUT is a folder that\n"
             "  receives one PDF per badge\n"
             "\n"
             "--one-file writes every badge of INPUT as one page of the PDF file OUTPUT, in\n"
             "input order (a directory's files by name), each page the size of its label;\n"
             "fonts and shared pictures are stored once. A badge that fails is left out and\n"
             "named; the file holds the others.\n"
             "\n"
             "A badge input object holds `participant` (the platform record) and may hold\n"
             "`event`, `mainColor`, `logo`, `config` (the ten element flags; default\n"
             "settings when missing), `dateFormat`, `widthMm` (62 when missing), `heightMm`\n"
             "(null: continuous label), `platformUrl`, `blackAndWhite`, `rotate`,\n"
             "`personalization`, `language`, `cjkLanguage` (the forms of Han characters:\n"
             "\"ja\", \"ko\", \"zh-Hans\", \"zh-Hant\", \"zh-HK\"; by the event's `language`,\n"
             "else the name's kana or hangul, when missing) and `templateId` (\"classic\" or\n"
             "\"modern\").\n";
    // Flushed here because every caller returns straight out of the command after this.
    err().flush();
    // Exit code 2 marks a usage error, apart from 1 for failures while reading or rendering.
    return 2;
}

// One badge to render: where it came from (for messages), its input and file.
struct Job {
    // Path, path:line or path[index], put in front of every problem about this job.
    QString origin;
    QJsonObject object;
    // Empty until renderCommand decides the output layout. For a directory input it first holds
    // the source's base name plus .pdf, and later it is joined onto the output folder.
    QString outputPath;
};

QString describeParseError(const QByteArray& text, const QJsonParseError& error)
{
    int line = 1, column = 1;
    for (int i = 0; i < error.offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return QStringLiteral("invalid JSON at line %1, column %2: %3").arg(line).arg(column).arg(error.errorString());
}

// Checks what the renderer needs; returns an error text or nothing.
std::optional<QString> validate(const QJsonValue& value)
{
    // A non-object is rejected before any field is read, so later checks can assume an object.
    if (!value.isObject())
        return QStringLiteral("expected a JSON object holding a badge input (with a `participant` object)");
    const QJsonObject object = value.toObject();
    if (!object.contains(QLatin1StringView("participant")))
        return QStringLiteral("the badge input has no `participant`");
    if (!object.value(QLatin1StringView("participant")).isObject())
        return QStringLiteral("`participant` must be a JSON object");
    const QJsonValue event = object.value(QLatin1StringView("event"));
    // A missing or null event both pass; only another JSON type fails.
    if (!event.isUndefined() && !event.isNull() && !event.isObject())
        return QStringLiteral("`event` must be a JSON object or null");
    const QJsonValue config = object.value(QLatin1StringView("config"));
    // Unlike event, a null config is rejected.
    if (!config.isUndefined() && !config.isObject())
        return QStringLiteral("`config` must be a JSON object of element flags");
    const QJsonValue width = object.value(QLatin1StringView("widthMm"));
    // Only JSON numbers above zero pass: 0, -5 or the string "62" fail, while a missing widthMm
    // passes.
    if (!width.isUndefined() && !(width.isDouble() && width.toDouble() > 0))
        return QStringLiteral("`widthMm` must be a positive number");
    const QJsonValue height = object.value(QLatin1StringView("heightMm"));
    // Here null passes too, since it stands for a continuous label.
    if (!height.isUndefined() && !height.isNull() && !(height.isDouble() && height.toDouble() > 0))
        return QStringLiteral("`heightMm` must be a positive number or null");
    return std::nullopt;
}

// Builds the file-name stem from the participant's first and last name joined by a space and
// passed through slugifyName. Any leading or trailing dashes of the slug are stripped and the
// result is capped at 60 characters.
QString badgeFileStem(const QJsonObject& object)
{
    const QJsonObject participant = object.value(QLatin1StringView("participant")).toObject();
    const QString slug = slugifyName(json::text(participant, QLatin1StringView("firstName")) + u' ' +
                                     json::text(participant, QLatin1StringView("lastName")));
    QString stem = slug;
    while (stem.startsWith(u'-'))
        stem.remove(0, 1);
    while (stem.endsWith(u'-'))
        stem.chop(1);
    // An empty stem falls back to "badge"; the numbered prefix added later still keeps such names
    // apart.
    return stem.isEmpty() ? QStringLiteral("badge") : stem.left(60);
}

QString templateOf(const Job& job, const QString& templateOverride)
{
    // A --template from the command line wins over every input's own templateId; an empty override
    // means none was given.
    return templateOverride.isEmpty() ? json::text(job.object, QLatin1StringView("templateId")) : templateOverride;
}

// Every job as a page of one file, in order. Renders run a few badges ahead of
// the page being written, so the pool stays busy and memory stays flat. A
// failed render is a problem and leaves its page out; a failed write ends the
// whole file (thrown).
QCoro::Task<int> renderIntoOneFile(BadgeRenderer& renderer, const QList<Job>& jobs, const QString& templateOverride,
                                   const QString& outputPath, QStringList& problems)
{
    BadgeDocumentWriter writer(outputPath);
    // The window is twice the thread count and at least 2; with 8 threads, up to 16 renders are in
    // flight.
    const size_t ahead = size_t(std::max(2, QThread::idealThreadCount() * 2));
    std::deque<std::pair<const Job*, QCoro::Task<std::shared_ptr<const pdf::PdfDocument>>>> pending;
    qsizetype next = 0;
    // Runs until every job has been started and every started render has been awaited.
    while (next < jobs.size() || !pending.empty()) {
        // Tops up the window before awaiting the oldest render, so later badges render while
        // earlier pages are written.
        while (next < jobs.size() && pending.size() < ahead) {
            const Job& job = jobs[next++];
            // Stores a pointer into jobs, so the caller must keep the list alive until the task
            // ends.
            pending.emplace_back(&job, renderer.renderBadgePage(BadgeRenderInput::fromJson(job.object),
                                                                templateOf(job, templateOverride)));
        }
        // The front is always the oldest job, which keeps the page order equal to the input order.
        const Job* job = pending.front().first;
        QCoro::Task<std::shared_ptr<const pdf::PdfDocument>> render = std::move(pending.front().second);
        pending.pop_front();
        std::shared_ptr<const pdf::PdfDocument> page;
        try {
            // Awaiting the task rethrows the render's exception here.
            page = co_await std::move(render);
        } catch (...) {
            problems << job->origin + QStringLiteral(": render failed: ") + errorMessage(std::current_exception());
            // Leaves out only this page; the renders already queued carry on.
            continue;
        }
        // Outside the try, so a write error leaves the coroutine and ends the whole file.
        co_await writer.appendPage(std::move(page));
    }
    // When every render failed, no file is finished; the returned 0 tells the caller not to print
    // the path.
    if (writer.pageCount() > 0)
        co_await writer.finish();
    co_return writer.pageCount();
}

} // namespace

int renderCommand(const QStringList& args)
{
    QString inputPath, outputPath, templateOverride;
    bool oneFile = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == u"-o" || arg == u"--output") {
            if (i + 1 >= args.size()) {
                err() << "render: " << arg << " needs a path\n";
                return renderUsage();
            }
            // The ++i consumes the value, so it is not read again as an option or an input.
            outputPath = args[++i];
        } else if (arg == u"--template") {
            if (i + 1 >= args.size()) {
                err() << "render: --template needs classic or modern\n";
                return renderUsage();
            }
            templateOverride = args[++i];
        } else if (arg == u"--one-file") {
            oneFile = true;
        } else if (arg == u"-h" || arg == u"--help") {
            return renderUsage();
        } else if (arg.startsWith(u'-') && arg.size() > 1) {
            err() << "render: unknown option " << arg << "\n";
            return renderUsage();
        } else if (inputPath.isEmpty()) {
            inputPath = arg;
        } else {
            err() << "render: more than one input given (" << inputPath << ", " << arg << ")\n";
            return renderUsage();
        }
    }
    if (inputPath.isEmpty()) {
        err() << "render: no input file given\n";
        return renderUsage();
    }
    if (outputPath.isEmpty()) {
        err() << "render: no output given (-o badge.pdf, or -o FOLDER for many badges)\n";
        return renderUsage();
    }

    const QFileInfo inputInfo(inputPath);
    if (!inputInfo.exists()) {
        err() << "render: " << inputPath << ": no such file or directory\n";
        return 1;
    }

    QList<Job> jobs;
    QStringList problems;
    bool many = false;
    // Records a read failure as a problem and returns false; each caller decides whether that ends
    // the run.
    auto readFile = [&](const QString& path, QByteArray& bytes) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            problems << QStringLiteral("%1: cannot read: %2").arg(path, file.errorString());
            return false;
        }
        bytes = file.readAll();
        return true;
    };
    // Invalid values become problems tagged with their origin; valid ones get an empty outputPath,
    // filled in later.
    auto addJob = [&](const QString& origin, const QJsonValue& value) {
        if (auto problem = validate(value)) {
            problems << origin + QStringLiteral(": ") + *problem;
            return;
        }
        jobs.append({origin, value.toObject(), QString()});
    };

    if (inputInfo.isDir()) {
        many = true;
        // Only *.json files, sorted by name; that order fixes both the pages of --one-file and the
        // numbering of output files.
        const QFileInfoList files = QDir(inputPath).entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
        if (files.isEmpty()) {
            err() << "render: " << inputPath << ": the directory holds no .json files\n";
            return 1;
        }
        for (const QFileInfo& file : files) {
            QByteArray bytes;
            if (!readFile(file.filePath(), bytes))
                continue;
            QJsonParseError parseError;
            const QJsonDocument document = boundedJsonDocument(bytes, &parseError);
            if (parseError.error != QJsonParseError::NoError) {
                problems << file.filePath() + QStringLiteral(": ") + describeParseError(bytes, parseError);
                continue;
            }
            // An array in a directory file reaches validate as a value and is rejected there,
            // since each file must hold one object.
            addJob(file.filePath(), document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array()));
            // The origin check tells whether addJob accepted this file; only then is the output
            // named after it, for example alice.json becomes alice.pdf.
            if (!jobs.isEmpty() && jobs.last().origin == file.filePath())
                jobs.last().outputPath = file.completeBaseName() + QStringLiteral(".pdf");
        }
    } else {
        QByteArray bytes;
        // With a single input file, a read failure ends the command at once.
        if (!readFile(inputPath, bytes)) {
            err() << "render: " << problems.join(u'\n') << "\n";
            return 1;
        }
        const QString suffix = inputInfo.suffix().toLower();
        if (suffix == u"jsonl" || suffix == u"ndjson") {
            many = true;
            // Splits on '\n' only; trimmed() then drops a trailing '\r', so CRLF files parse as
            // well.
            const QList<QByteArray> lines = bytes.split('\n');
            for (qsizetype n = 0; n < lines.size(); ++n) {
                const QByteArray line = lines[n].trimmed();
                if (line.isEmpty())
                    continue;
                // One-based line numbers that still count blank lines, for example input.jsonl:3.
                const QString origin = QStringLiteral("%1:%2").arg(inputPath).arg(n + 1);
                QJsonParseError parseError;
                const QJsonDocument document = boundedJsonDocument(line, &parseError);
                if (parseError.error != QJsonParseError::NoError) {
                    problems << origin + QStringLiteral(": ") + describeParseError(line, parseError);
                    continue;
                }
                addJob(origin, document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array()));
            }
        } else {
            QJsonParseError parseError;
            const QJsonDocument document = boundedJsonDocument(bytes, &parseError);
            // A single file that fails to parse holds no other badges to save, so it ends the run.
            if (parseError.error != QJsonParseError::NoError) {
                err() << "render: " << inputPath << ": " << describeParseError(bytes, parseError) << "\n";
                return 1;
            }
            if (document.isArray()) {
                many = true;
                const QJsonArray array = document.array();
                for (qsizetype n = 0; n < array.size(); ++n)
                    addJob(QStringLiteral("%1[%2]").arg(inputPath).arg(n), array.at(n));
            } else {
                addJob(inputPath, document.object());
            }
        }
    }

    if (oneFile) {
        // Checked before any rendering, so no work is spent on an output that cannot be written.
        if (QFileInfo(outputPath).isDir()) {
            err() << "render: " << outputPath << " is a folder; --one-file writes one PDF file\n";
            return 1;
        }
    } else if (!many) {
        // One input, one file: an input that failed its checks writes nothing,
        // and above all no folder in the place of the PDF.
        if (!jobs.isEmpty())
            jobs.first().outputPath = outputPath;
    } else {
        // mkpath also succeeds when the folder already exists.
        if (!QDir().mkpath(outputPath)) {
            err() << "render: cannot create the output folder " << outputPath << "\n";
            return 1;
        }
        // The zero-padded width comes from the job count, so names sort in order: 12 jobs give 01-
        // to 12-.
        const int digits = int(QString::number(jobs.size()).size());
        for (qsizetype n = 0; n < jobs.size(); ++n) {
            Job& job = jobs[n];
            // A directory input keeps its own file name. Array and JSON-lines jobs get their
            // position plus a stem, for example the third of 12 jobs becomes 03-STEM.pdf.
            const QString name = !job.outputPath.isEmpty() ? job.outputPath
                                                           : QStringLiteral("%1-%2.pdf")
                                                                 .arg(n + 1, digits, 10, QLatin1Char('0'))
                                                                 .arg(badgeFileStem(job.object));
            job.outputPath = QDir(outputPath).filePath(name);
        }
    }

    // One HTTP service and one renderer serve every badge of the run.
    HttpService http;
    BadgeRenderer renderer(&http);
    if (oneFile) {
        if (!jobs.isEmpty()) {
            try {
                // runTask drives the coroutine to its end; a positive page count means a file was
                // written.
                if (runTask(renderIntoOneFile(renderer, jobs, templateOverride, outputPath, problems)) > 0)
                    out() << outputPath << "\n";
            } catch (...) {
                // A thrown write failure becomes a problem with no origin in front of it.
                problems << errorMessage(std::current_exception());
            }
        }
    } else {
        for (const Job& job : std::as_const(jobs)) {
            const BadgeRenderInput input = BadgeRenderInput::fromJson(job.object);
            QByteArray pdf;
            try {
                // Each badge is rendered and written before the next one starts.
                pdf = runTask(renderer.renderBadgePdf(input, templateOf(job, templateOverride)));
            } catch (...) {
                problems << job.origin + QStringLiteral(": render failed: ") + errorMessage(std::current_exception());
                continue;
            }
            QFile file(job.outputPath);
            // A short write counts as a failure, the same as a failed open.
            if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size()) {
                problems << job.outputPath + QStringLiteral(": cannot write: ") + file.errorString();
                continue;
            }
            file.close();
            out() << job.outputPath << "\n";
        }
    }
    // stdout is flushed first, then every collected problem goes to stderr.
    out().flush();
    for (const QString& problem : std::as_const(problems))
        err() << "render: " << problem << "\n";
    err().flush();
    // Nothing found and nothing failed, for example an empty array or a JSON-lines file of blank
    // lines, still counts as an error.
    if (jobs.isEmpty() && problems.isEmpty()) {
        err() << "render: " << inputPath << ": no badge inputs found\n";
        return 1;
    }
    return problems.isEmpty() ? 0 : 1;
}

} // namespace lanyardo::cli
