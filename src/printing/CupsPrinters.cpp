/*
 * Drives printing through a CUPS scheduler over IPP with libcups. Each blocking step (a
 * reachability check, a printer listing, a job submission, one look at a running job) runs on a
 * small thread pool with its own connection, while the coroutines on the object's thread await the
 * results and then update shared state. printJob refuses to send to a printer that reports itself
 * blocked, then polls the job with growing pauses until it completes, fails, exceeds the job time
 * limit or the scheduler stays silent too long; a job stuck behind a stopped printer is cancelled.
 * A timer-driven poll and every job step feed m_known, the cache of printer states, and emit
 * printerStateChanged for each printer that appears, changes or disappears. Static helpers turn
 * label settings into a PWG media name, clean up job names, read a PDF's page size and test
 * whether a printer offers a label size.
 */
#include "CupsPrinters.h"

#include "BoundedInput.h"
#include "Concurrent.h"
#include "Error.h"
#include "PrintingLog.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFutureWatcher>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <cups/cups.h>

#include <cmath>
#include <csignal>

namespace lanyardo {

namespace {

// submitJob rounds the copies setting and clamps it to 1..kMaxCopies.
constexpr int kMaxCopies = 999;
// CUPS keeps a job's name as an IPP name: at most 255 bytes of UTF-8.
constexpr qsizetype kMaxJobNameBytes = 255;
// jobNameFor counts a space together with the character after it as two toward this limit.
constexpr qsizetype kMaxJobNameChars = 100;
// 72 points per inch over 25.4 millimetres per inch, used to turn PDF MediaBox points into
// millimetres.
constexpr double kPointsPerMm = 72.0 / 25.4;
// Following a job: the first look soon after it was taken, then less often.
constexpr std::chrono::milliseconds kFirstFollowDelay{20};
// The pause doubles after each look: 20, 40, 80, 160, then 250 ms from then on.
constexpr std::chrono::milliseconds kLongestFollowDelay{250};

// Where the scheduler listens.
struct Server {
    QByteArray host; // a host name, an address or a socket path
    int port = 0;
    QString shown; // for messages
};

// An empty setting falls back to libcups's default server. Examples: "print.lan:8631" gives host
// print.lan on port 8631, "[::1]:631" gives ::1 on 631, and a bare "::1" matches neither branch of
// the pattern, so it becomes the host on the IPP port.
Server serverFor(const QString& configured)
{
    Server server;
    QString text = configured.trimmed();
    if (text.isEmpty())
        text = QString::fromUtf8(cupsServer());
    server.shown = text;
    server.port = ippPort();
    if (text.startsWith(u'/')) {
        server.host = QFile::encodeName(text);
        return server;
    }
    // "host:port", "[v6 address]:port"; anything else is a host on the IPP port.
    static const QRegularExpression withPort(QStringLiteral("^(?:\\[([^\\]]+)\\]|([^:]+)):(\\d{1,5})$"));
    if (const QRegularExpressionMatch match = withPort.match(text); match.hasMatch()) {
        server.host = (match.hasCaptured(1) ? match.captured(1) : match.captured(2)).toUtf8();
        server.port = match.captured(3).toInt();
    } else {
        server.host = text.toUtf8();
    }
    return server;
}

// cupsLastErrorString reports the error libcups recorded for the calling thread, so this must run
// on the thread that made the failing request.
QString unreachableText(const Server& server)
{
    return QStringLiteral("CUPS is not reachable at %1: %2")
        .arg(server.shown, boundedPeerText(QString::fromUtf8(cupsLastErrorString())));
}

// The timeout callback given to httpSetTimeout on every Connection.
int giveUp(http_t*, void*)
{
    return 0; // a request that outlasts its time limit ends
}

// One connection to the scheduler, for the requests of one step on one thread.
class Connection {
public:
    // The connection is blocking, tries IPv4 or IPv6 as the address allows, uses libcups's
    // configured encryption and limits the connect itself to the timeout; m_http stays null when
    // that fails.
    Connection(const Server& server, std::chrono::milliseconds timeout)
    {
        m_http = httpConnect2(server.host.constData(), server.port, nullptr, AF_UNSPEC, cupsEncryption(), 1,
                              int(timeout.count()), nullptr);
        // The same limit then applies to each wait for the scheduler on this connection.
        if (m_http)
            httpSetTimeout(m_http, double(timeout.count()) / 1000.0, giveUp, nullptr);
    }
    ~Connection()
    {
        if (m_http)
            httpClose(m_http);
    }
    // Copies are refused because each copy would close the same connection again.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    explicit operator bool() const { return m_http != nullptr; }
    http_t* http() const { return m_http; }

private:
    http_t* m_http = nullptr;
};

// An IPP message that is freed with its scope.
struct Ipp {
    ipp_t* message = nullptr;
    explicit Ipp(ipp_t* m)
        : message(m)
    {
    }
    ~Ipp() { ippDelete(message); }
    Ipp(const Ipp&) = delete;
    Ipp& operator=(const Ipp&) = delete;
};

// The name is percent-encoded: "Label Printer" becomes "/printers/Label%20Printer".
QByteArray printerResource(const QString& name)
{
    return "/printers/" + QUrl::toPercentEncoding(name);
}

// The URI always names localhost; which scheduler is asked is decided by the connection the
// request travels on.
QByteArray printerUri(const QString& name)
{
    return "ipp://localhost" + printerResource(name);
}

// Every request about one printer carries its URI and the user name that libcups reports for this
// process.
void addRequester(ipp_t* request, const QString& printer)
{
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri(printer).constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
}

// ippAddStrings wants a pointer to a contiguous array, so the names are copied into a vector
// first.
void requestAttributes(ipp_t* request, std::initializer_list<const char*> names)
{
    std::vector<const char*> list(names);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", int(list.size()), nullptr,
                  list.data());
}

// A missing value gives empty text, and every value taken from the scheduler passes through
// boundedPeerText first.
QString text(ipp_attribute_t* attribute, int index = 0)
{
    const char* value = ippGetString(attribute, index, nullptr);
    return value ? boundedPeerText(QString::fromUtf8(value)) : QString();
}

// Empty values are left out, so the list can be shorter than the attribute's count.
QStringList texts(ipp_attribute_t* attribute)
{
    QStringList out;
    const int count = ippGetCount(attribute);
    for (int i = 0; i < count; ++i) {
        const QString value = text(attribute, i);
        if (!value.isEmpty())
            out.append(value);
    }
    return out;
}

// Takes one printer attribute into `printer`.
void takeAttribute(PrinterInfo& printer, ipp_attribute_t* attribute)
{
    // Separator attributes between groups have no name and are skipped here.
    const char* raw = ippGetName(attribute);
    if (!raw)
        return;
    const QByteArrayView name(raw);
    if (name == "printer-name") {
        printer.name = text(attribute);
    } else if (name == "printer-make-and-model") {
        printer.makeAndModel = text(attribute);
    } else if (name == "printer-info") {
        printer.description = text(attribute);
    } else if (name == "printer-state") {
        // Any printer-state value other than the three known ones maps to Unknown.
        switch (ippGetInteger(attribute, 0)) {
        case IPP_PSTATE_IDLE:
            printer.state = PrinterInfo::State::Idle;
            break;
        case IPP_PSTATE_PROCESSING:
            printer.state = PrinterInfo::State::Printing;
            break;
        case IPP_PSTATE_STOPPED:
            printer.state = PrinterInfo::State::Stopped;
            break;
        default:
            printer.state = PrinterInfo::State::Unknown;
        }
    } else if (name == "printer-state-reasons") {
        printer.stateReasons = texts(attribute);
        // "none" is the IPP way of saying there is no reason, so an idle printer ends with an
        // empty list.
        printer.stateReasons.removeAll(QStringLiteral("none"));
    } else if (name == "printer-state-message") {
        printer.stateMessage = text(attribute);
    } else if (name == "printer-is-accepting-jobs") {
        printer.acceptingJobs = ippGetBoolean(attribute, 0) != 0;
    } else if (name == "media-supported") {
        // Only present when the request asked for media, which only the full listing does.
        printer.media = texts(attribute);
    }
}

// One list of attributes for both the listing and the single-printer query; as a macro it can be
// expanded inside a braced list with an extra name added.
#define LANYARDO_PRINTER_ATTRIBUTES                                                                                    \
    "printer-name", "printer-make-and-model", "printer-info", "printer-state", "printer-state-reasons",                \
        "printer-state-message", "printer-is-accepting-jobs"

// reached tells whether the scheduler answered at all; failure is non-empty whenever the listing
// did not succeed.
struct PrinterList {
    bool reached = false;
    QString failure;
    QList<PrinterInfo> printers;
};

// Lists every printer in one CUPS-Get-Printers request. The answer holds one printer group per
// printer, and any attribute outside a printer group (the operation group, a separator) closes the
// printer being filled. For example, operation attributes, then A's group, a separator and B's
// group: the first flush finds no name and keeps nothing, the separator stores A, and the final
// flush stores B.
PrinterList fetchPrinters(const Server& server, std::chrono::milliseconds timeout, bool withMedia)
{
    PrinterList out;
    Connection connection(server, timeout);
    if (!connection) {
        out.failure = unreachableText(server);
        return out;
    }
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    if (withMedia)
        requestAttributes(request, {LANYARDO_PRINTER_ATTRIBUTES, "media-supported"});
    else
        requestAttributes(request, {LANYARDO_PRINTER_ATTRIBUTES});
    const Ipp response(cupsDoRequest(connection.http(), request, "/"));
    // "Not found" is how the scheduler says that it has no printers.
    if (!response.message ||
        (cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE && cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND)) {
        out.failure = QStringLiteral("CUPS did not list its printers: %1")
                          .arg(boundedPeerText(QString::fromUtf8(cupsLastErrorString())));
        // An error answer still counts as reached, because the scheduler did answer.
        out.reached = response.message != nullptr;
        return out;
    }
    out.reached = true;
    PrinterInfo current;
    // Only records that carry a name are kept, and current is reset either way for the next
    // printer.
    auto flush = [&out, &current] {
        if (!current.name.isEmpty())
            out.printers.append(std::move(current));
        current = PrinterInfo();
    };
    for (ipp_attribute_t* attribute = ippFirstAttribute(response.message); attribute;
         attribute = ippNextAttribute(response.message)) {
        if (ippGetGroupTag(attribute) != IPP_TAG_PRINTER) {
            flush();
            continue;
        }
        takeAttribute(current, attribute);
    }
    flush();
    return out;
}

struct PrinterQuery {
    bool reached = false;
    bool found = false;
    QString failure;
    PrinterInfo printer;
};

// Reads one printer's state over a connection the caller already holds, so submitting and
// following a job check the printer within the same connection. found is true only when the
// scheduler answered without an error.
PrinterQuery queryPrinter(const Server& server, http_t* http, const QString& name)
{
    PrinterQuery out;
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    addRequester(request, name);
    requestAttributes(request, {LANYARDO_PRINTER_ATTRIBUTES});
    const Ipp response(cupsDoRequest(http, request, printerResource(name).constData()));
    if (!response.message) {
        out.failure = unreachableText(server);
        return out;
    }
    out.reached = true;
    // Checked before the general error test, because NOT_FOUND is also above the success range.
    if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) {
        out.failure = QStringLiteral("Printer not found: %1").arg(name);
        return out;
    }
    if (cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
        out.failure = QStringLiteral("CUPS did not say how %1 is: %2")
                          .arg(name, boundedPeerText(QString::fromUtf8(cupsLastErrorString())));
        return out;
    }
    out.found = true;
    for (ipp_attribute_t* attribute = ippFirstAttribute(response.message); attribute;
         attribute = ippNextAttribute(response.message)) {
        if (ippGetGroupTag(attribute) == IPP_TAG_PRINTER)
            takeAttribute(out.printer, attribute);
    }
    // An answer without printer-name keeps the asked name, so takeState files the record under it.
    if (out.printer.name.isEmpty())
        out.printer.name = name;
    return out;
}

// kind starts as Refused, so every early return is a refusal unless it says otherwise; Unknown
// means the document may have reached the scheduler.
struct Submission {
    enum Kind { Accepted, Refused, Unknown } kind = Refused;
    int jobId = 0;
    QString message;
    std::optional<PrinterInfo> printer; // as read just before
};

Submission submitJob(const Server& server, std::chrono::milliseconds timeout, const QString& printer,
                     const PrintJob& job)
{
    Submission out;
    // Decoding aborts on any character outside Base64, so a damaged badge is refused before any
    // connection is made.
    const auto decoded =
        QByteArray::fromBase64Encoding(job.pdfBase64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        out.message = QStringLiteral("The badge is not valid Base64");
        return out;
    }
    const QByteArray& pdf = *decoded;
    Connection connection(server, timeout);
    if (!connection) {
        out.message = unreachableText(server);
        return out;
    }
    // A stopped printer would keep the job waiting: it is refused here, and
    // the badge can go to the next printer.
    const PrinterQuery state = queryPrinter(server, connection.http(), printer);
    if (!state.found) {
        out.message = state.failure;
        return out;
    }
    // Recorded before the blocked test, so printJob updates the cache even when the job is
    // refused.
    out.printer = state.printer;
    if (state.printer.blocked()) {
        out.message = state.printer.failureText();
        return out;
    }

    ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
    addRequester(request, printer);
    const QByteArray title = CupsPrinters::jobNameFor(job.title).toUtf8();
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "application/pdf");
    // Examples: 2.6 copies becomes 3, 0 becomes 1, 5000 becomes 999, and NaN becomes 1.
    const double copies = job.settings.copies;
    ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies",
                  std::isfinite(copies) ? qBound(1, int(std::lround(copies)), kMaxCopies) : 1);
    // An empty media name adds no media attribute, leaving the choice to the printer.
    if (const QByteArray media = CupsPrinters::mediaFor(job.settings, pdf).toUtf8(); !media.isEmpty())
        ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, media.constData());
    // The renderer has drawn the badge in grey already; the printer need not think in colour.
    if (job.settings.blackAndWhite)
        ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "print-color-mode", nullptr, "monochrome");

    const QByteArray resource = printerResource(printer);
    // The length is the whole body: the request and the document after it.
    http_status_t status =
        cupsSendRequest(connection.http(), request, resource.constData(), ippLength(request) + size_t(pdf.size()));
    if (status == HTTP_STATUS_CONTINUE)
        status = cupsWriteRequestData(connection.http(), pdf.constData(), size_t(pdf.size()));
    if (status != HTTP_STATUS_CONTINUE) {
        // The document did not reach the scheduler whole: it has nothing to print.
        ippDelete(request);
        out.message = QStringLiteral("Could not send the job to CUPS for %1: %2")
                          .arg(printer, boundedPeerText(QString::fromUtf8(cupsLastErrorString())));
        return out;
    }
    const Ipp response(cupsGetResponse(connection.http(), resource.constData()));
    ippDelete(request);
    // Read at once, before a later libcups call on this thread can replace it.
    const QString reason = boundedPeerText(QString::fromUtf8(cupsLastErrorString()));
    if (!response.message) {
        const ipp_status_t error = cupsLastError();
        // Only these two errors count as unknown; any other missing answer is a plain refusal.
        if (error == IPP_STATUS_ERROR_INTERNAL || error == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE) {
            // The whole document went out; the scheduler may have taken it.
            out.kind = Submission::Unknown;
            out.message = QStringLiteral("No answer from CUPS after the job was sent to %1 (%2)").arg(printer, reason);
        } else {
            out.message = QStringLiteral("CUPS refused the job on %1: %2").arg(printer, reason);
        }
        return out;
    }
    if (ippGetStatusCode(response.message) > IPP_STATUS_OK_EVENTS_COMPLETE) {
        out.message = QStringLiteral("CUPS refused the job on %1: %2").arg(printer, reason);
        return out;
    }
    // An answer without a job id can't be followed, yet the job may print, so the outcome is
    // unknown.
    ipp_attribute_t* id = ippFindAttribute(response.message, "job-id", IPP_TAG_INTEGER);
    if (!id) {
        out.kind = Submission::Unknown;
        out.message = QStringLiteral("CUPS took the job on %1 without a job number").arg(printer);
        return out;
    }
    out.kind = Submission::Accepted;
    out.jobId = ippGetInteger(id, 0);
    return out;
}

// state defaults to pending and means something only when reached is true.
struct JobState {
    bool reached = false;
    ipp_jstate_t state = IPP_JSTATE_PENDING;
    QStringList reasons;
    QString printerMessage;
};

// Asks for one job by printer URI and job id. Any failure, no answer or an error status, leaves
// reached false, which followStep reports as silence.
JobState queryJob(http_t* http, const QString& printer, int jobId)
{
    JobState out;
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    addRequester(request, printer);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
    requestAttributes(request, {"job-state", "job-state-reasons", "job-printer-state-message"});
    const Ipp response(cupsDoRequest(http, request, "/jobs/"));
    if (!response.message || cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE)
        return out;
    out.reached = true;
    if (ipp_attribute_t* state = ippFindAttribute(response.message, "job-state", IPP_TAG_ENUM))
        out.state = ipp_jstate_t(ippGetInteger(state, 0));
    if (ipp_attribute_t* reasons = ippFindAttribute(response.message, "job-state-reasons", IPP_TAG_KEYWORD))
        out.reasons = texts(reasons);
    if (ipp_attribute_t* message = ippFindAttribute(response.message, "job-printer-state-message", IPP_TAG_TEXT))
        out.printerMessage = text(message);
    return out;
}

// One look at a followed job, and what follows from it.
struct FollowStep {
    bool reached = false;
    enum End { Running, Printed, Failed, Unknown } end = Running;
    QString failure;
    std::optional<PrinterInfo> printer; // when it was read
};

// The message for a job that ended without printing, chosen in order: a printer problem first,
// then a cancellation, then "aborted" or "stopped" with the printer's last message. Example: an
// abort with the message "Out of paper" and no printer problem gives "The job on X was aborted:
// Out of paper".
QString jobFailure(const QString& printer, const JobState& job, const std::optional<PrinterInfo>& state)
{
    if (state && state->problem() != PrinterInfo::Problem::None)
        return state->failureText();
    // Someone cancelled it: what the printer said last is beside the point.
    if (job.state == IPP_JSTATE_CANCELED)
        return QStringLiteral("The job on %1 was cancelled").arg(printer);
    const QString what = (job.state == IPP_JSTATE_ABORTED ? QStringLiteral("The job on %1 was aborted")
                                                          : QStringLiteral("The job on %1 stopped"))
                             .arg(printer);
    return job.printerMessage.isEmpty() ? what : what + QStringLiteral(": ") + job.printerMessage;
}

// Takes one look at a job on a fresh connection. COMPLETED gives Printed; CANCELED and ABORTED
// give Failed; PROCESSING keeps Running; PENDING and HELD keep Running unless the printer or the
// job reasons say it is stopped; STOPPED and a stopped wait go on to cancellation. reached stays
// false when the connection or the job query fails.
FollowStep followStep(const Server& server, std::chrono::milliseconds timeout, const QString& printer, int jobId)
{
    FollowStep out;
    Connection connection(server, timeout);
    if (!connection)
        return out;
    JobState job = queryJob(connection.http(), printer, jobId);
    if (!job.reached)
        return out;
    out.reached = true;
    auto readPrinter = [&] {
        const PrinterQuery query = queryPrinter(server, connection.http(), printer);
        if (query.found)
            out.printer = query.printer;
    };
    switch (job.state) {
    case IPP_JSTATE_COMPLETED:
        out.end = FollowStep::Printed;
        return out;
    case IPP_JSTATE_CANCELED:
    case IPP_JSTATE_ABORTED:
        readPrinter();
        out.end = FollowStep::Failed;
        out.failure = jobFailure(printer, job, out.printer);
        return out;
    case IPP_JSTATE_PROCESSING:
        return out;
    case IPP_JSTATE_PENDING:
    case IPP_JSTATE_HELD:
        readPrinter();
        // A queue that refuses new jobs still prints those it has; a stopped one does not.
        if (!job.reasons.contains(QStringLiteral("printer-stopped")) &&
            !(out.printer && out.printer->state == PrinterInfo::State::Stopped))
            return out; // waits its turn
        break;
    case IPP_JSTATE_STOPPED:
        readPrinter();
        break;
    }
    // Stopped, or waiting on a stopped printer: cancelled, so that it cannot
    // print later beside the copy that the desk sends elsewhere.
    cupsCancelJob2(connection.http(), printer.toUtf8().constData(), jobId, 0);
    const JobState after = queryJob(connection.http(), printer, jobId);
    // The job may have finished between the first reading and the cancel.
    if (after.reached && after.state == IPP_JSTATE_COMPLETED) {
        out.end = FollowStep::Printed;
        return out;
    }
    // IPP job states are ordered pending 3, held 4, processing 5, stopped 6, canceled 7, aborted
    // 8, completed 9, so <= STOPPED means the job is still alive.
    if (!after.reached || after.state <= IPP_JSTATE_STOPPED) {
        // Not cancelled: it may still print once the printer goes on.
        out.end = FollowStep::Unknown;
        out.failure =
            QStringLiteral("The job on %1 waits on a stopped printer and could not be cancelled").arg(printer);
        return out;
    }
    out.end = FollowStep::Failed;
    // The message is built from the reading taken before the cancel, along with the printer state
    // read then.
    out.failure = jobFailure(printer, job, out.printer);
    return out;
}

// Parts of a PWG media name's size, in hundredths of millimetres.
struct MediaSize {
    int width = 0;
    int length = 0;
};

// A name that libcups can't parse, or that has no positive size, gives nullopt.
std::optional<MediaSize> mediaSize(const QString& name)
{
    const pwg_media_t* media = pwgMediaForPWG(name.toUtf8().constData());
    if (!media || media->width <= 0 || media->length <= 0)
        return std::nullopt;
    return MediaSize{media->width, media->length};
}

// Millimetres to hundredths, rounded: 62.5 mm gives 6250.
int hundredths(double mm)
{
    return int(std::lround(mm * 100));
}

} // namespace

CupsPrinters::CupsPrinters(SystemPrinterSettings settings, QObject* parent)
    : PrinterBackend(parent)
    , m_settings(std::move(settings))
{
    // A scheduler that goes away mid-request must not end the program: writes
    // to its closed socket fail instead (Qt's own sockets do the same).
    struct sigaction current = {};
    // Only a default disposition is replaced, so a SIGPIPE handler the program has already
    // installed stays.
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        std::signal(SIGPIPE, SIG_IGN);
    // Jobs followed at once, and the poll: each step holds a thread only for one request.
    m_pool.setMaxThreadCount(4);
    // The timer is only set up here; it runs once watchPrinters(true) starts it.
    m_watch.setInterval(m_settings.watchInterval);
    connect(&m_watch, &QTimer::timeout, this, &CupsPrinters::poll);
}

CupsPrinters::~CupsPrinters()
{
    // Stopping the timer first keeps a new poll from being queued; waitForDone then blocks until
    // every step already on the pool has ended.
    m_watch.stop();
    m_pool.waitForDone();
}

QString CupsPrinters::logName() const
{
    return QStringLiteral("CUPS");
}

// Tries to open a connection on the pool and reports the result. self guards against the backend
// being destroyed during the await, and the lambda captures only copies, so the pool thread reads
// no member.
QCoro::Task<bool> CupsPrinters::ensureReachable()
{
    QPointer<CupsPrinters> self(this);
    const Server server = serverFor(m_settings.server);
    const auto timeout = m_settings.requestTimeout;
    const QString failure = co_await runOnPool(&m_pool, [server, timeout]() -> QString {
        const Connection connection(server, timeout);
        return connection ? QString() : unreachableText(server);
    });
    if (self)
        noteReachability(failure);
    co_return failure.isEmpty();
}

// The one listing that asks for media. On failure it logs and returns an empty list, leaving the
// cache as it was.
QCoro::Task<QList<PrinterInfo>> CupsPrinters::printers()
{
    QPointer<CupsPrinters> self(this);
    const Server server = serverFor(m_settings.server);
    const auto timeout = m_settings.requestTimeout;
    const PrinterList list =
        co_await runOnPool(&m_pool, [server, timeout] { return fetchPrinters(server, timeout, true); });
    if (!list.failure.isEmpty()) {
        qCCritical(lcPrinting).noquote() << "Failed to list this computer's printers:" << list.failure;
        co_return QList<PrinterInfo>();
    }
    if (self)
        takeStates(list.printers);
    co_return list.printers;
}

// Submits one badge, then follows it to its end. job is shared so the pool thread can read it
// after the caller's await, and the settings are copied so a change midway does not alter this
// job.
QCoro::Task<void> CupsPrinters::printJob(QString printer, std::shared_ptr<const PrintJob> job)
{
    QPointer<CupsPrinters> self(this);
    const Server server = serverFor(m_settings.server);
    const SystemPrinterSettings settings = m_settings;
    const Submission sent = co_await runOnPool(&m_pool, [server, timeout = settings.requestTimeout, printer, job] {
        return submitJob(server, timeout, printer, *job);
    });
    // The printer state read before submitting is taken even when the job is refused.
    if (self && sent.printer)
        takeState(*sent.printer);
    if (sent.kind == Submission::Refused)
        throw Error(sent.message);
    if (sent.kind == Submission::Unknown)
        throw Error(sent.message, Error::Kind::OutcomeUnknown);

    // Taken: from here on the badge may print, so every way out that is not
    // "completed" or a known failure is an unknown outcome.
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer silent;
    std::chrono::milliseconds delay = kFirstFollowDelay;
    for (;;) {
        // Example with a 10 s limit: looks come after 20, 40, 80, 160 and then every 250 ms, and
        // the last pause is clipped to the time left.
        const qint64 left = settings.jobTimeLimit.count() - clock.elapsed();
        if (left <= 0) {
            throw Error(QStringLiteral("CUPS did not report the job on %1 done within %2 s")
                            .arg(printer)
                            .arg(double(settings.jobTimeLimit.count()) / 1000.0),
                        Error::Kind::TimedOut);
        }
        // The timer lives in the coroutine frame, so if the backend is destroyed during the pause,
        // the self check below still runs once it fires.
        QTimer wait;
        wait.setSingleShot(true);
        wait.start(int(std::min<qint64>(delay.count(), left)));
        co_await wait;
        delay = std::min(delay * 2, kLongestFollowDelay);
        if (!self)
            throw Error(QStringLiteral("The station stopped following the job on %1").arg(printer),
                        Error::Kind::OutcomeUnknown);
        const FollowStep step =
            co_await runOnPool(&m_pool, [server, timeout = settings.requestTimeout, printer, id = sent.jobId] {
                return followStep(server, timeout, printer, id);
            });
        if (!self)
            throw Error(QStringLiteral("The station stopped following the job on %1").arg(printer),
                        Error::Kind::OutcomeUnknown);
        if (step.printer)
            takeState(*step.printer);
        // silent measures unbroken silence: it starts at the first unanswered look and is cleared
        // by any answer, so only schedulerLostAfter of continuous silence ends the wait.
        if (!step.reached) {
            if (!silent.isValid())
                silent.start();
            if (silent.elapsed() >= settings.schedulerLostAfter.count()) {
                throw Error(QStringLiteral("Lost the connection to CUPS while the job on %1 was printing").arg(printer),
                            Error::Kind::OutcomeUnknown);
            }
            continue;
        }
        silent.invalidate();
        // Running matches none of these tests and loops to the next look.
        if (step.end == FollowStep::Printed)
            co_return;
        if (step.end == FollowStep::Failed)
            throw Error(step.failure);
        if (step.end == FollowStep::Unknown)
            throw Error(step.failure, Error::Kind::OutcomeUnknown);
    }
}

// Answers from m_known; nullopt for a printer never seen, or for all printers after a poll that
// reached no scheduler.
std::optional<PrinterInfo> CupsPrinters::knownState(const QString& name) const
{
    const auto it = m_known.constFind(name);
    if (it == m_known.constEnd())
        return std::nullopt;
    return it.value();
}

void CupsPrinters::watchPrinters(bool on)
{
    // Asking for the state the timer is already in does nothing.
    if (on == m_watch.isActive())
        return;
    if (!on) {
        m_watch.stop();
        return;
    }
    m_watch.start();
    poll(); // the states now, not one interval later
}

// Lists printers without media on the pool. m_pollRunning keeps at most one listing in flight, and
// the watcher, a child of this object, hands the result back on the object's thread.
void CupsPrinters::poll()
{
    if (m_pollRunning)
        return; // a slow scheduler: one read at a time
    m_pollRunning = true;
    const Server server = serverFor(m_settings.server);
    const auto timeout = m_settings.requestTimeout;
    auto* watcher = new QFutureWatcher<PrinterList>(this);
    connect(watcher, &QFutureWatcher<PrinterList>::finished, this, [this, watcher] {
        watcher->deleteLater();
        m_pollRunning = false;
        const PrinterList list = watcher->result();
        // Every cached printer is dropped and signalled, so each one reads as unknown afterwards.
        if (!list.reached) {
            // Nothing is known of printers whose scheduler does not answer.
            const QStringList gone = m_known.keys();
            m_known.clear();
            for (const QString& name : gone)
                Q_EMIT printerStateChanged(name);
            return;
        }
        takeStates(list.printers);
    });
    watcher->setFuture(QtConcurrent::run(&m_pool, [server, timeout] { return fetchPrinters(server, timeout, false); }));
}

// Stores one printer's state and signals only when it differs. A printer not yet known is first
// inserted as a blank record, then compared with the new state.
void CupsPrinters::takeState(const PrinterInfo& printer)
{
    PrinterInfo& known = m_known[printer.name];
    // The poll does not ask for the media: what a fuller answer brought stays.
    PrinterInfo updated = printer;
    // An answer without media keeps the media list that an earlier fuller answer brought.
    if (updated.media.isEmpty())
        updated.media = known.media;
    if (known == updated)
        return;
    known = std::move(updated);
    Q_EMIT printerStateChanged(printer.name);
}

// Treats the list as complete: each printer in it is taken, and any cached name missing from it is
// removed and signalled. Example: with A and B known and a list holding only A, B goes.
void CupsPrinters::takeStates(const QList<PrinterInfo>& printers)
{
    QSet<QString> seen;
    for (const PrinterInfo& printer : printers) {
        seen.insert(printer.name);
        takeState(printer);
    }
    const QStringList known = m_known.keys();
    for (const QString& name : known) {
        if (!seen.contains(name)) {
            m_known.remove(name);
            Q_EMIT printerStateChanged(name);
        }
    }
}

// Picks the PWG media for the label, or empty text when no width is set or no size can be found.
// Example: width 62 with no height and a 62 x 100 mm PDF page asks libcups for a 6200 x 10000
// size.
QString CupsPrinters::mediaFor(const PrinterSettings& settings, const QByteArray& pdf)
{
    if (!settings.labelWidth || *settings.labelWidth <= 0)
        return {};
    double width = *settings.labelWidth;
    double height = 0;
    if (settings.labelHeight && *settings.labelHeight > 0) {
        height = *settings.labelHeight;
        // The badge is drawn turned; its paper is turned as well.
        if (settings.rotate)
            std::swap(width, height);
    } else {
        // A continuous roll: as long as the badge was drawn.
        const auto page = pdfPageSizeMm(pdf);
        if (!page)
            return {};
        height = page->second;
    }
    const pwg_media_t* media = pwgMediaForSize(hundredths(width), hundredths(height));
    return media ? QString::fromUtf8(media->pwg) : QString();
}

// Cleans a title for the job name: runs of white space become one blank, blanks at either end are
// dropped, invisible and unassigned characters are removed, and the name stops at 100 characters
// or 255 UTF-8 bytes. Example: "  Jane\n\tDoe  " gives "Jane Doe"; nothing left gives "Badge".
QString CupsPrinters::jobNameFor(const QString& title)
{
    QString plain;
    qsizetype characters = 0;
    qsizetype bytes = 0;
    bool space = false;
    for (const char32_t c : title.toUcs4()) {
        // Line breaks and tabs are spaces; controls, format characters (the
        // bidirectional overrides among them) and stray surrogates go.
        if (QChar::isSpace(c)) {
            // A blank is only noted after some text, and it is written only once a following
            // character fits, so no blank is left at either end.
            space = !plain.isEmpty();
            continue;
        }
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Other_Surrogate ||
            category == QChar::Other_NotAssigned || category == QChar::Other_PrivateUse)
            continue;
        const QString character = QString::fromUcs4(&c, 1);
        const qsizetype more = (space ? 1 : 0) + character.toUtf8().size();
        // A title of three-byte UTF-8 characters stops after 85 of them, at 255 bytes, well before
        // the 100-character limit.
        if (characters + (space ? 2 : 1) > kMaxJobNameChars || bytes + more > kMaxJobNameBytes)
            break; // whole characters only
        if (space)
            plain += u' ';
        plain += character;
        characters += space ? 2 : 1;
        bytes += more;
        space = false;
    }
    return plain.isEmpty() ? QStringLiteral("Badge") : plain;
}

// Reads the first /MediaBox in the PDF: up to 160 bytes from there, read as Latin-1, must match
// the pattern from its start. Example: [0 0 175.75 283.46] gives 62.0 x 100.0 mm.
std::optional<std::pair<double, double>> CupsPrinters::pdfPageSizeMm(const QByteArray& pdf)
{
    static const QRegularExpression mediaBox(
        QStringLiteral("^/MediaBox\\s*\\[\\s*(-?[\\d.]+)\\s+(-?[\\d.]+)\\s+(-?[\\d.]+)\\s+(-?[\\d.]+)\\s*\\]"));
    const qsizetype at = pdf.indexOf("/MediaBox");
    if (at < 0)
        return std::nullopt;
    const QRegularExpressionMatch match = mediaBox.match(QString::fromLatin1(pdf.mid(at, 160)));
    if (!match.hasMatch())
        return std::nullopt;
    const double width = match.captured(3).toDouble() - match.captured(1).toDouble();
    const double height = match.captured(4).toDouble() - match.captured(2).toDouble();
    // Written as negated comparisons so that NaN is rejected as well.
    if (!(width > 0) || !(height > 0))
        return std::nullopt;
    // To a tenth of a millimetre: the renderer draws whole millimetres.
    auto mm = [](double points) { return std::round(points / kPointsPerMm * 10) / 10; };
    return std::pair{mm(width), mm(height)};
}

// Tells whether the media list offers a label of this size: a listed size within half a millimetre
// in either orientation, or a custom range between the custom_min_ and custom_max_ entries.
// Without a height only the width is compared. Example: 62.4 mm is 6240, within 40 of a listed
// 6200.
bool CupsPrinters::offersLabel(const QStringList& media, double widthMm, std::optional<double> heightMm)
{
    const int width = hundredths(widthMm);
    const int length = heightMm ? hundredths(*heightMm) : 0;
    // Half a millimetre either way: sizes converted from inches or points land near, not on.
    constexpr int kSlack = 50;
    auto near = [](int a, int b) { return std::abs(a - b) <= kSlack; };
    std::optional<MediaSize> least;
    std::optional<MediaSize> most;
    for (const QString& name : media) {
        const std::optional<MediaSize> size = mediaSize(name);
        if (!size)
            continue;
        if (name.startsWith(u"custom_min_")) {
            least = size;
            continue;
        }
        if (name.startsWith(u"custom_max_")) {
            most = size;
            continue;
        }
        if (!heightMm) {
            if (near(size->width, width))
                return true;
            continue;
        }
        if ((near(size->width, width) && near(size->length, length)) ||
            (near(size->width, length) && near(size->length, width)))
            return true;
    }
    // With no listed size matching and no complete custom range, the label is not offered.
    if (!least || !most)
        return false;
    const bool widthFits = width >= least->width - kSlack && width <= most->width + kSlack;
    if (!heightMm)
        return widthFits;
    return widthFits && length >= least->length - kSlack && length <= most->length + kSlack;
}

} // namespace lanyardo
