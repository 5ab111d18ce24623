#pragma once

#include <QCoroTask>
#include <QString>

#include <memory>

class QThreadPool;

namespace lanyardo {

namespace pdf {
class PdfDocument;
} // namespace pdf

// Many badges as one multi-page PDF file (an export for a print shop, or the
// badges of a whole list). Each appended page goes to a temporary file beside
// the destination at once, serialised on the thread pool, so memory stays flat
// however long the list; the fonts are embedded once per file and a prepared
// image once however many pages draw it. finish() ends the file and puts it in
// place: a writer dropped before that leaves nothing behind, and a file that
// was already at the path stays as it was.
class BadgeDocumentWriter {
public:
    explicit BadgeDocumentWriter(QString path, QThreadPool* pool = nullptr);
    ~BadgeDocumentWriter();
    BadgeDocumentWriter(const BadgeDocumentWriter&) = delete;
    BadgeDocumentWriter& operator=(const BadgeDocumentWriter&) = delete;

    // Appends the pages of a rendered badge (BadgeRenderer::renderBadgePage)
    // after those before it; await each before appending the next. Throws
    // lanyardo::Error when the file cannot be created or written.
    QCoro::Task<void> appendPage(std::shared_ptr<const pdf::PdfDocument> page);
    // Ends the file and moves it to the path. Throws lanyardo::Error when
    // no page was appended or the file cannot be written.
    QCoro::Task<void> finish();
    // Removes the unfinished file now, not when the last step holding it
    // ends (which may never come when the program is ending). Later steps fail.
    void discard();

    const QString& path() const;
    int pageCount() const;

private:
    struct State;
    std::shared_ptr<State> m_state; // shared with the pool task in progress
    QThreadPool* m_pool;
};

} // namespace lanyardo
