#include "BadgeBatch.h"

#include "BadgeDocumentWriter.h"
#include "Error.h"
#include "PrintDispatcher.h"

#include <QPointer>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace lanyardo {

namespace {

QString messageOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

bool isUnreachable(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const PrintPathUnreachable&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

// One pass over some of the requests. Shared by the coroutines of its badges,
// so that it outlives the batch object if that goes away first; then it ends
// quietly, handing nothing new over.
struct BadgeBatch::Run : std::enable_shared_from_this<BadgeBatch::Run> {
    enum class State { Waiting, Rendering, Rendered, HandedOver, Ended };
    struct Item {
        int index = -1; // in the batch's requests
        BadgeBatchRequest request;
        State state = State::Waiting;
        QString pdfBase64;                            // printing: rendered, not yet handed over
        std::shared_ptr<const pdf::PdfDocument> page; // exporting
    };

    QPointer<BadgeBatch> batch;
    std::vector<Item> items;
    int renderAhead = kDefaultRenderAhead;
    int parallel = 1;

    // Printing.
    RenderStep render;
    DispatchStep dispatch;
    PrinterSettings settings;
    // Exporting.
    PageStep page;
    QString path;
    std::unique_ptr<BadgeDocumentWriter> writer;

    size_t nextRender = 0;   // the next item to render
    size_t nextHandOver = 0; // the next item to hand over; items are handed over in order
    int rendering = 0;
    int handedOver = 0; // still with the dispatcher or the file
    bool cancelled = false;
    QString fileError; // the export cannot go on
    QString pathLost;  // the print path cannot be reached: nothing more is sent
    bool pumping = false;
    bool pumpAgain = false;
    bool ending = false;

    void add(int index, const BadgeBatchRequest& request)
    {
        Item item;
        item.index = index;
        item.request = request;
        items.push_back(std::move(item));
    }
    bool exporting() const { return static_cast<bool>(page); }
    bool stopped() const { return cancelled || !fileError.isEmpty() || !pathLost.isEmpty() || !batch; }

    void pump();
    void startWork();
    QCoro::Task<void> renderItem(size_t position);
    QCoro::Task<void> handOver(size_t position);
    QCoro::Task<void> end();
    void report(const Item& item, Outcome outcome, const QString& message = {});
};

void BadgeBatch::Run::pump()
{
    // A step that ends at once calls back into pump(): the loop below takes it up.
    if (pumping) {
        pumpAgain = true;
        return;
    }
    pumping = true;
    do {
        pumpAgain = false;
        startWork();
    } while (pumpAgain);
    pumping = false;
    if (!ending && rendering == 0 && handedOver == 0 && (stopped() || nextHandOver == items.size())) {
        ending = true;
        // Owned by the run: it ends the batch and is over when that is done.
        end();
    }
}

void BadgeBatch::Run::startWork()
{
    bool progressed = true;
    while (progressed && !stopped()) {
        progressed = false;
        // Render ahead of the badges handed over, never further than renderAhead.
        while (nextRender < items.size() && nextRender < nextHandOver + size_t(renderAhead)) {
            const size_t position = nextRender++;
            items[position].state = State::Rendering;
            ++rendering;
            renderItem(position);
            progressed = true;
        }
        // Hand over in order, as many at once as the printers take.
        while (handedOver < parallel && nextHandOver < items.size()) {
            Item& item = items[nextHandOver];
            if (item.state == State::Ended) { // its render failed
                ++nextHandOver;
                progressed = true;
                continue;
            }
            if (item.state != State::Rendered)
                break;
            const size_t position = nextHandOver++;
            item.state = State::HandedOver;
            ++handedOver;
            handOver(position);
            progressed = true;
        }
    }
}

QCoro::Task<void> BadgeBatch::Run::renderItem(size_t position)
{
    auto self = shared_from_this();
    const BadgeBatchRequest request = items[position].request;
    try {
        if (exporting()) {
            const PageStep step = page;
            std::shared_ptr<const pdf::PdfDocument> rendered = co_await step(request);
            items[position].page = std::move(rendered);
        } else {
            const RenderStep step = render;
            QString rendered = co_await step(request);
            items[position].pdfBase64 = std::move(rendered);
        }
        items[position].state = State::Rendered;
    } catch (...) {
        items[position].state = State::Ended;
        report(items[position], Outcome::Failed, messageOf(std::current_exception()));
    }
    --rendering;
    pump();
}

QCoro::Task<void> BadgeBatch::Run::handOver(size_t position)
{
    auto self = shared_from_this();
    Item& item = items[position];
    if (exporting()) {
        std::shared_ptr<const pdf::PdfDocument> document = std::move(item.page);
        try {
            co_await writer->appendPage(std::move(document));
            items[position].state = State::Ended;
            report(items[position], Outcome::Printed);
        } catch (...) {
            // The file cannot take more pages: the export ends here.
            fileError = messageOf(std::current_exception());
            items[position].state = State::Ended;
            report(items[position], Outcome::Failed, fileError);
        }
    } else {
        QString pdf = std::move(item.pdfBase64);
        BadgeBatchRequest request = item.request;
        const DispatchStep step = dispatch;
        try {
            const PrintResult result = co_await step(std::move(request), std::move(pdf), settings);
            items[position].state = State::Ended;
            report(items[position], Outcome::Printed);
            if (batch)
                Q_EMIT batch->badgePrinted(items[position].index, result);
        } catch (...) {
            items[position].state = State::Ended;
            const std::exception_ptr failure = std::current_exception();
            if (isUnreachable(failure)) {
                // The print service (or the scheduler) went away: this badge
                // and the rest are not sent, and none opens in the viewer.
                pathLost = messageOf(failure);
                report(items[position], Outcome::NotSent);
            } else {
                report(items[position], Outcome::Failed, messageOf(failure));
            }
        }
    }
    --handedOver;
    pump();
}

void BadgeBatch::Run::report(const Item& item, Outcome outcome, const QString& message)
{
    if (batch)
        batch->setOutcome(item.index, outcome, message);
}

QCoro::Task<void> BadgeBatch::Run::end()
{
    auto self = shared_from_this();
    QString error = fileError.isEmpty() ? pathLost : fileError;
    bool keptFile = false;
    if (exporting() && error.isEmpty() && !cancelled && batch) {
        try {
            co_await writer->finish();
            keptFile = true;
        } catch (...) {
            error = messageOf(std::current_exception());
        }
    }
    writer.reset(); // an unfinished file is thrown away
    for (Item& item : items) {
        item.pdfBase64.clear();
        item.page.reset();
        if (item.state != State::Ended)
            report(item, Outcome::NotSent);
    }
    // Pages of a file that was not kept reached no one.
    if (exporting() && !keptFile && batch) {
        for (const Item& item : items) {
            if (batch->outcome(item.index) == Outcome::Printed)
                report(item, Outcome::NotSent);
        }
    }
    if (batch)
        batch->finishRun(self, error);
}

BadgeBatch::BadgeBatch(QThreadPool* pool, QObject* parent)
    : QObject(parent)
    , m_pool(pool)
{
}

BadgeBatch::~BadgeBatch()
{
    // Badges in flight end on their own; nothing new is handed over. An
    // unfinished export leaves no file behind, even when the program ends
    // before its last page would have been written.
    if (m_run) {
        m_run->cancelled = true;
        if (m_run->writer)
            m_run->writer->discard();
    }
}

void BadgeBatch::setRenderAhead(int count)
{
    m_renderAhead = std::max(1, count);
}

int BadgeBatch::parallelDispatches(const PrinterSettings& settings)
{
    if (settings.strategy == PrintStrategy::Duplicate)
        return 1;
    return std::max(1, int(settings.printerNames.size()));
}

bool BadgeBatch::startPrint(QList<BadgeBatchRequest> requests, PrinterSettings settings, RenderStep render,
                            DispatchStep dispatch)
{
    if (m_run || requests.isEmpty() || !render || !dispatch)
        return false;
    auto run = std::make_shared<Run>();
    run->parallel = parallelDispatches(settings);
    run->settings = std::move(settings);
    run->render = std::move(render);
    run->dispatch = std::move(dispatch);
    setRequests(std::move(requests), *run);
    return start(std::move(run));
}

bool BadgeBatch::startExport(QList<BadgeBatchRequest> requests, QString path, PageStep page)
{
    if (m_run || requests.isEmpty() || path.isEmpty() || !page)
        return false;
    auto run = std::make_shared<Run>();
    run->parallel = 1;
    run->page = std::move(page);
    run->path = std::move(path);
    setRequests(std::move(requests), *run);
    return start(std::move(run));
}

void BadgeBatch::setRequests(QList<BadgeBatchRequest> requests, Run& run)
{
    m_requests = std::move(requests);
    m_outcomes.clear();
    for (int i = 0; i < m_requests.size(); ++i)
        run.add(i, m_requests[i]);
}

bool BadgeBatch::retryFailed()
{
    if (m_run || !m_last || (m_failures.isEmpty() && m_error.isEmpty()))
        return false;
    auto run = std::make_shared<Run>();
    run->parallel = m_last->parallel;
    run->render = m_last->render;
    run->dispatch = m_last->dispatch;
    run->settings = m_last->settings;
    run->page = m_last->page;
    run->path = m_last->path;
    if (run->exporting()) {
        for (int i = 0; i < m_requests.size(); ++i)
            run->add(i, m_requests[i]);
    } else {
        // The failed badges, and after a lost print path those not sent, in list order.
        for (int i = 0; i < m_requests.size(); ++i) {
            const Outcome before = outcome(i);
            if (before == Outcome::Failed || (before == Outcome::NotSent && !m_error.isEmpty()))
                run->add(i, m_requests[i]);
        }
    }
    return start(std::move(run));
}

bool BadgeBatch::start(std::shared_ptr<Run> run)
{
    run->batch = this;
    run->renderAhead = m_renderAhead;
    if (run->exporting())
        run->writer = std::make_unique<BadgeDocumentWriter>(run->path, m_pool);
    // A retry keeps the outcomes of the badges it leaves alone.
    if (m_outcomes.size() != m_requests.size())
        m_outcomes = QList<Outcome>(m_requests.size(), Outcome::Pending);
    for (const Run::Item& item : run->items)
        m_outcomes[item.index] = Outcome::Pending;
    m_failures.clear();
    m_total = int(run->items.size());
    m_printed = m_failed = m_notSent = 0;
    m_cancelled = false;
    m_exporting = run->exporting();
    m_error.clear();
    m_clock.start();
    m_run = run;
    m_last = run;
    Q_EMIT runningChanged();
    Q_EMIT progressChanged();
    Q_EMIT failuresChanged();
    run->pump();
    return true;
}

void BadgeBatch::cancel()
{
    if (!m_run || m_run->cancelled || m_run->ending)
        return;
    m_run->cancelled = true;
    m_cancelled = true;
    Q_EMIT runningChanged();
    m_run->pump();
}

void BadgeBatch::setOutcome(int index, Outcome outcome, const QString& message)
{
    const Outcome before = m_outcomes.value(index, Outcome::Pending);
    if (before == outcome)
        return;
    auto count = [this](Outcome o) -> int* {
        switch (o) {
        case Outcome::Printed:
            return &m_printed;
        case Outcome::Failed:
            return &m_failed;
        case Outcome::NotSent:
            return &m_notSent;
        case Outcome::Pending:
            break;
        }
        return nullptr;
    };
    if (int* from = count(before))
        --*from;
    if (int* to = count(outcome))
        ++*to;
    m_outcomes[index] = outcome;
    if (outcome == Outcome::Failed) {
        // The summary lists failures in the order of the list.
        const Failure failure{index, m_requests[index].label, message};
        const auto at = std::lower_bound(m_failures.begin(), m_failures.end(), index,
                                         [](const Failure& f, int i) { return f.index < i; });
        m_failures.insert(at, failure);
        Q_EMIT badgeFailed(index, message);
        Q_EMIT failuresChanged();
    }
    Q_EMIT progressChanged();
}

void BadgeBatch::finishRun(const std::shared_ptr<Run>& run, const QString& error)
{
    if (m_run != run)
        return;
    m_run.reset();
    m_error = error;
    Q_EMIT runningChanged();
    Q_EMIT progressChanged();
    Q_EMIT finished();
}

int BadgeBatch::secondsLeft() const
{
    if (!m_run)
        return 0;
    const int finished = done();
    if (finished == 0)
        return -1;
    const int remaining = std::max(0, m_total - finished - m_notSent);
    const double perBadgeMs = double(m_clock.elapsed()) / finished;
    return int(std::ceil(perBadgeMs * remaining / 1000.0));
}

QVariantList BadgeBatch::failureList() const
{
    QVariantList list;
    for (const Failure& failure : m_failures)
        list.append(QVariantMap{{QStringLiteral("index"), failure.index},
                                {QStringLiteral("label"), failure.label},
                                {QStringLiteral("message"), failure.message}});
    return list;
}

} // namespace lanyardo
