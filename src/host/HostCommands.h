#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace lanyardo {

// Operating-system actions the program needs beyond its own window: open a
// badge PDF or a web page with the default handler, save the print-service
// certificate, print the main window. Errors are lanyardo::Error with the
// fixed English prefixes.
class HostCommands : public QObject {
    Q_OBJECT
public:
    // `opener` is the program that opens a file or URL with the user's default
    // handler ("xdg-open" on Linux); tests hand in their own.
    explicit HostCommands(QObject* parent = nullptr);
    HostCommands(QString opener, QString tempDir, QObject* parent = nullptr);

    // Returns the path of the written temporary file.
    QCoro::Task<QString> openPdfForPrint(QString pdfBase64);
    // A new path in the temporary folder for a document of many badges that
    // will open in the viewer ("lanyardo-badges-<uuid>.pdf").
    QString newTemporaryBatchPath() const;
    // Opens a written PDF file in the viewer, readable by the owner only from
    // then on. Throws lanyardo::Error when no viewer could open it.
    QCoro::Task<void> openPdfFile(QString path);
    // Where the viewer's temporary files go.
    const QString& tempDir() const { return m_tempDir; }
    // Removes the temporary PDFs this program gave the viewer in `folder`
    // ("lanyardo-badge-*.pdf", "lanyardo-badges-*.pdf", the user's own) older
    // than `maxAgeDays`: the viewer may still show a newer one. Returns how
    // many went; never throws. Disk work: call it off the GUI thread.
    static int removeStaleTemporaryPdfs(const QString& folder, int maxAgeDays = 1);
    QCoro::Task<void> openUrl(QString url);
    QCoro::Task<QString> saveCertificate(QString content);
    QCoro::Task<void> printWindow();

    // RFC 4648 standard alphabet, padding required, nothing else allowed.
    // Returns the bytes, or nullopt with `reason` set.
    static std::optional<QByteArray> decodeBase64Strict(QByteArrayView text, QString* reason);
    static QString newBadgeFileName();

private:
    QString startHandler(const QString& argument) const; // empty on success, else the reason
    // Starts the viewer for a file and watches the opener for a moment: an
    // opener that finds no program for the file ends at once with a failure.
    // Empty on success, else the reason.
    QCoro::Task<QString> startViewer(QString path);

    QString m_opener;
    QString m_tempDir;
};

} // namespace lanyardo
