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
    QCoro::Task<void> openUrl(QString url);
    QCoro::Task<QString> saveCertificate(QString content);
    QCoro::Task<void> printWindow();

    // RFC 4648 standard alphabet, padding required, nothing else allowed.
    // Returns the bytes, or nullopt with `reason` set.
    static std::optional<QByteArray> decodeBase64Strict(QByteArrayView text, QString* reason);
    static QString newBadgeFileName();

private:
    QString startHandler(const QString& argument) const; // empty on success, else the reason

    QString m_opener;
    QString m_tempDir;
};

} // namespace lanyardo
