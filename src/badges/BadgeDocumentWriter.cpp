#include "BadgeDocumentWriter.h"

#include "Concurrent.h"
#include "Error.h"
#include "pdf/PdfWriter.h"

#include <QSaveFile>

#include <exception>
#include <mutex>

namespace lanyardo {

struct BadgeDocumentWriter::State {
    QString path;
    // Touched by one pool task at a time, which holds `lock`; the owner
    // awaits each, and takes the lock only to discard the file.
    std::mutex lock;
    std::unique_ptr<QSaveFile> file;
    std::unique_ptr<pdf::PdfStreamWriter> stream;
    bool discarded = false;
    // The owner's thread only.
    int pages = 0;
    bool busy = false;
    bool finished = false;

    void open()
    {
        file = std::make_unique<QSaveFile>(path);
        if (!file->open(QIODevice::WriteOnly))
            throw Error(QStringLiteral("Cannot write %1: %2").arg(path, file->errorString()));
        stream = std::make_unique<pdf::PdfStreamWriter>(file.get());
    }
};

namespace {

// Runs `work` on the pool; its error is thrown again on the caller's thread.
template <typename Work> QCoro::Task<void> onPool(QThreadPool* pool, Work work)
{
    struct Outcome {
        std::exception_ptr error; // a task cannot carry an exception_ptr as its value
    };
    const Outcome outcome = co_await runOnPool(pool, [work = std::move(work)]() -> Outcome {
        try {
            work();
            return {};
        } catch (...) {
            return {std::current_exception()};
        }
    });
    if (outcome.error)
        std::rethrow_exception(outcome.error);
}

} // namespace

BadgeDocumentWriter::BadgeDocumentWriter(QString path, QThreadPool* pool)
    : m_state(std::make_shared<State>())
    , m_pool(pool)
{
    m_state->path = std::move(path);
}

BadgeDocumentWriter::~BadgeDocumentWriter() = default;

void BadgeDocumentWriter::discard()
{
    // Waits for a page being written; an unfinished save file removes its
    // temporary file as it goes.
    const std::lock_guard guard(m_state->lock);
    m_state->discarded = true;
    m_state->stream.reset();
    m_state->file.reset();
}

const QString& BadgeDocumentWriter::path() const
{
    return m_state->path;
}

int BadgeDocumentWriter::pageCount() const
{
    return m_state->pages;
}

QCoro::Task<void> BadgeDocumentWriter::appendPage(std::shared_ptr<const pdf::PdfDocument> page)
{
    std::shared_ptr<State> state = m_state;
    if (state->busy || state->finished)
        throw Error(QStringLiteral("The PDF file takes one page at a time, before it is finished"));
    state->busy = true;
    try {
        co_await onPool(m_pool, [state, page = std::move(page)] {
            const std::lock_guard guard(state->lock);
            if (state->discarded)
                throw Error(QStringLiteral("The PDF file was discarded"));
            if (!state->stream)
                state->open();
            state->stream->addPages(*page);
        });
    } catch (...) {
        state->busy = false;
        throw;
    }
    state->busy = false;
    state->pages += 1;
}

QCoro::Task<void> BadgeDocumentWriter::finish()
{
    std::shared_ptr<State> state = m_state;
    if (state->busy || state->finished)
        throw Error(QStringLiteral("The PDF file is being written or already finished"));
    if (state->pages == 0)
        throw Error(QStringLiteral("No badge to write into %1").arg(state->path));
    state->finished = true;
    co_await onPool(m_pool, [state] {
        const std::lock_guard guard(state->lock);
        if (state->discarded)
            throw Error(QStringLiteral("The PDF file was discarded"));
        state->stream->finish();
        if (!state->file->commit())
            throw Error(QStringLiteral("Cannot write %1: %2").arg(state->path, state->file->errorString()));
    });
}

} // namespace lanyardo
