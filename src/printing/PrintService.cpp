/*
 * Print-service backend that sets up request signing once, shares one connection attempt among
 * concurrent callers, lists printers and sends print jobs built from the dispatcher's options.
 * ensurePrintServiceConnection starts runAttempt under the background task owner; every caller
 * that arrives before it settles awaits the same Completion and reads the same outcome flag.
 * Reading the certificate and signing run on the worker pool, and their failures return as text
 * that is rethrown as Error on the awaiting side. listPrinters and printers connect first and
 * return an empty list when that or the request fails.
 */
#include "PrintService.h"

#include "BackgroundTasks.h"
#include "Completion.h"
#include "Concurrent.h"
#include "Error.h"
#include "PrintCredentials.h"
#include "PrintDispatcher.h"
#include "PrintServiceClient.h"
#include "PrintingLog.h"
#include "RequestSigning.h"

namespace lanyardo {

namespace {

// The pool lambda catches any exception and hands back its message; the coroutine then rethrows it
// as Error, so the failure reaches whoever awaits the certificate.
QCoro::Task<QString> readCertificate(std::shared_ptr<PrintCredentials> credentials)
{
    auto read = [credentials]() -> std::pair<QString, QString> {
        try {
            return {credentials->certificatePem(), QString()};
        } catch (const std::exception& e) {
            return {QString(), errorMessage(e)};
        }
    };
    const auto [certificate, failure] = co_await runOnPool(nullptr, read);
    if (!failure.isEmpty())
        throw Error(failure);
    co_return QString(certificate);
}

} // namespace

PrintService::PrintService(PrintServiceClient* client, std::shared_ptr<PrintCredentials> credentials,
                           ConnectPolicy policy, BackgroundTasks* tasks, QObject* parent)
    : PrinterBackend(parent)
    , m_client(client)
    , m_credentials(std::move(credentials))
    , m_policy(policy)
    , m_tasks(tasks)
{
    if (!m_client->parent())
        m_client->setParent(this);
}

PrintService::~PrintService() = default;

void PrintService::configurePrintSigning()
{
    if (m_signingConfigured)
        return;
    m_signingConfigured = true;
    // Key generation and signing run on the pool: the first takes a moment,
    // and neither should hold up the window.
    std::shared_ptr<PrintCredentials> credentials = m_credentials;
    // Both lambdas capture their own copy of the credentials pointer. Without credentials the
    // source yields no certificate, and the handshake then sends the certificate message with a
    // null certificate.
    m_client->setCertificateSource([credentials]() -> QCoro::Task<std::optional<QString>> {
        if (!credentials)
            co_return std::nullopt;
        const QString certificate = co_await readCertificate(credentials);
        co_return certificate;
    });
    m_client->setSigner(QString::fromLatin1(signing::kSignAlgorithm),
                        [credentials](QByteArray toSign) -> QCoro::Task<QString> {
                            // Without credentials the signer returns an empty signature instead of
                            // failing; the client still sends the frame with that empty value.
                            if (!credentials)
                                co_return QString();
                            auto sign = [credentials, toSign]() -> std::pair<QString, QString> {
                                try {
                                    return {credentials->sign(toSign), QString()};
                                } catch (const std::exception& e) {
                                    return {QString(), errorMessage(e)};
                                }
                            };
                            const auto [signature, failure] = co_await runOnPool(nullptr, sign);
                            // The failure is logged and thrown; the client catches it, removes the
                            // pending request and fails the call with a generic signing error.
                            if (!failure.isEmpty()) {
                                qCCritical(lcPrinting).noquote() << "QZ signing failed:" << failure;
                                throw Error(failure);
                            }
                            co_return signature;
                        });
}

QCoro::Task<bool> PrintService::ensurePrintServiceConnection()
{
    // Local copies keep the shared state alive after runAttempt resets the members. Two calls
    // during one connect: the first creates both pointers and starts the attempt; the second
    // copies the same pointers, and both read the same flag once it completes.
    std::shared_ptr<Completion> done = m_attemptDone;
    std::shared_ptr<bool> outcome = m_attemptOutcome;
    if (!done) {
        // Signing is installed before the first attempt, because the handshake asks the
        // certificate source for the certificate.
        configurePrintSigning();
        done = std::make_shared<Completion>();
        outcome = std::make_shared<bool>(false);
        m_attemptDone = done;
        m_attemptOutcome = outcome;
        // Owned by the task owner: the attempt settles for every caller, whoever came first.
        m_tasks->start(runAttempt(done, outcome), QStringLiteral("Connecting to the print service"));
    }
    co_await done->wait();
    co_return *outcome;
}

QCoro::Task<void> PrintService::runAttempt(std::shared_ptr<Completion> done, std::shared_ptr<bool> outcome)
{
    // The service may be destroyed while the connect is suspended; done and outcome are shared, so
    // waiting callers still wake with the result.
    QPointer<PrintService> self(this);
    bool connected = false;
    QString failure;
    // A socket that is connected, or still looking up or connecting, counts as success without a
    // new attempt.
    if (m_client->socketActive()) {
        connected = true;
    } else {
        try {
            co_await m_client->connectWithRetries(m_policy.retries, m_policy.delaySeconds);
            qCInfo(lcPrinting) << "QZ Tray connected";
            connected = true;
        } catch (const Error& e) {
            // The client reports an already-open socket as ConnectionExists, and that is counted
            // as connected too.
            if (e.kind() == Error::Kind::ConnectionExists) {
                qCInfo(lcPrinting) << "QZ Tray already connected";
                connected = true;
            } else {
                failure = e.message();
            }
        } catch (const std::exception& e) {
            failure = errorMessage(e);
        }
    }
    // Reachability is reported with an empty text on success and the failure text otherwise.
    if (self)
        noteReachability(connected ? QString() : failure);
    // Forgotten once settled: the next call looks at the socket again.
    if (self && m_attemptDone == done) {
        m_attemptDone.reset();
        m_attemptOutcome.reset();
    }
    *outcome = connected;
    done->complete();
}

QCoro::Task<QString> PrintService::printServiceCertificate()
{
    // Without credentials this throws at once, before any work reaches the pool.
    if (!m_credentials)
        throw Error(QStringLiteral("The station has no print service credentials"));
    const QString certificate = co_await readCertificate(m_credentials);
    co_return certificate;
}

QCoro::Task<QStringList> PrintService::listPrinters()
{
    const bool connected = co_await ensurePrintServiceConnection();
    // A failed connection yields an empty list rather than an error.
    if (!connected)
        co_return QStringList();
    try {
        const Json result = co_await m_client->sendRequest(QStringLiteral("printers.find"), Json::object());
        QStringList names;
        // Strings are kept, nulls are skipped silently, and any other value is logged and skipped.
        auto add = [&names](const Json& value) {
            if (value.is_string())
                names.append(QString::fromStdString(value.get<std::string>()));
            else if (!value.is_null())
                qCWarning(lcPrinting) << "Ignored a printer name that is not text";
        };
        // The answer may be an array or a single value: "A" gives ["A"], null gives [], and
        // [1,"B"] gives ["B"] with one warning.
        if (result.is_array()) {
            for (const Json& value : result)
                add(value);
        } else {
            add(result);
        }
        co_return names;
    } catch (const std::exception& e) {
        qCCritical(lcPrinting).noquote() << "Failed to list printers:" << errorMessage(e);
    }
    co_return QStringList();
}

bool PrintService::isPrintServiceConnected() const
{
    return m_client->socketActive();
}

QCoro::Task<void> PrintService::print(QString printerName, Json options, Json data)
{
    Json params = Json::object();
    // The request has the shape {"printer":{"name":…},"options":…,"data":…}; the client rewrites
    // options and data for older service versions before sending.
    params["printer"] = Json::object({{"name", printerName.toStdString()}});
    params["options"] = std::move(options);
    params["data"] = std::move(data);
    co_await m_client->sendRequest(QStringLiteral("print"), std::move(params));
}

QString PrintService::logName() const
{
    return QStringLiteral("QZ Tray");
}

QCoro::Task<bool> PrintService::ensureReachable()
{
    co_return co_await ensurePrintServiceConnection();
}

QCoro::Task<QList<PrinterInfo>> PrintService::printers()
{
    const QStringList names = co_await listPrinters();
    // Printers from this path carry only their names.
    QList<PrinterInfo> out;
    out.reserve(names.size());
    for (const QString& name : names) {
        PrinterInfo printer;
        printer.name = name;
        out.append(std::move(printer));
    }
    co_return out;
}

QCoro::Task<void> PrintService::printJob(QString printer, std::shared_ptr<const PrintJob> job)
{
    // The job's settings and PDF become options and data through the dispatcher's static builders.
    co_await print(std::move(printer), PrintDispatcher::buildPrintOptions(job->settings),
                   PrintDispatcher::buildPrintData(job->pdfBase64));
}

std::chrono::milliseconds PrintService::jobTimeLimit() const
{
    // The job limit is the client's print timeout, the same limit that the client applies to each
    // "print" request.
    return m_client->settings().printTimeout;
}

} // namespace lanyardo
