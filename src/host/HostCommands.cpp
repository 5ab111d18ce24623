#include "HostCommands.h"

#include "AppIdentity.h"
#include "Error.h"

#include "Concurrent.h"
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QQuickWindow>
#include <QUrl>
#include <QUuid>
#include <QtConcurrent>

namespace lanyardo {

namespace {

QString defaultOpener()
{
#if defined(Q_OS_MACOS)
    return QStringLiteral("open");
#elif defined(Q_OS_WIN)
    return {}; // ShellExecute through QDesktopServices
#else
    return QStringLiteral("xdg-open");
#endif
}

int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

HostCommands::HostCommands(QObject* parent)
    : HostCommands(defaultOpener(), QDir::tempPath(), parent)
{
}

HostCommands::HostCommands(QString opener, QString tempDir, QObject* parent)
    : QObject(parent)
    , m_opener(std::move(opener))
    , m_tempDir(std::move(tempDir))
{
}

std::optional<QByteArray> HostCommands::decodeBase64Strict(QByteArrayView text, QString* reason)
{
    const qsizetype n = text.size();
    if (n % 4 != 0) {
        *reason = QStringLiteral("invalid length %1 (not a multiple of 4; padding is required)").arg(n);
        return std::nullopt;
    }
    qsizetype padding = 0;
    if (n > 0 && text[n - 1] == '=')
        padding = (n > 1 && text[n - 2] == '=') ? 2 : 1;
    QByteArray out;
    out.reserve(n / 4 * 3);
    quint32 buffer = 0;
    for (qsizetype i = 0; i < n - padding; ++i) {
        const int v = base64Value(text[i]);
        if (v < 0) {
            const char c = text[i];
            *reason = c == '=' ? QStringLiteral("invalid padding at offset %1").arg(i)
                               : QStringLiteral("invalid symbol %1 at offset %2").arg(int(uchar(c))).arg(i);
            return std::nullopt;
        }
        buffer = (buffer << 6) | quint32(v);
        if (i % 4 == 3) {
            out.append(char(buffer >> 16));
            out.append(char(buffer >> 8));
            out.append(char(buffer));
            buffer = 0;
        }
    }
    if (padding == 1) {
        out.append(char(buffer >> 10));
        out.append(char(buffer >> 2));
    } else if (padding == 2) {
        out.append(char(buffer >> 4));
    }
    return out;
}

QString HostCommands::newBadgeFileName()
{
    // QUuid::createUuid draws from the system's random source and sets the v4 bits.
    return QStringLiteral("lanyardo-badge-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower() +
           QStringLiteral(".pdf");
}

QString HostCommands::startHandler(const QString& argument) const
{
    if (m_opener.isEmpty()) {
        const QUrl url = QUrl::fromUserInput(argument);
        return QDesktopServices::openUrl(url) ? QString() : QStringLiteral("no handler could be started");
    }
    // One argument, no shell: the path or URL reaches the handler exactly as given.
    QProcess process;
    process.setProgram(m_opener);
    process.setArguments({argument});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached())
        return QStringLiteral("could not start %1: %2").arg(m_opener, process.errorString());
    return {};
}

QCoro::Task<QString> HostCommands::openPdfForPrint(QString pdfBase64)
{
    const QByteArray text = pdfBase64.toLatin1();
    const QString path = QDir(m_tempDir).absoluteFilePath(newBadgeFileName());
    // Decoding and writing a badge is disk work: keep it off the GUI thread.
    const QString failure = co_await runOnPool(nullptr, [text, path, pdfBase64]() -> QString {
        QString reason;
        // A non-Latin-1 character can never be Base64; toLatin1 would have hidden it as '?'.
        for (QChar c : pdfBase64) {
            if (c.unicode() > 0x7f)
                return QStringLiteral("Base64 decode failed: invalid symbol %1").arg(c.unicode());
        }
        auto bytes = decodeBase64Strict(text, &reason);
        if (!bytes)
            return QStringLiteral("Base64 decode failed: ") + reason;
        // Owner-only from the moment it exists: a badge holds names, e-mail
        // addresses and photos, and the temporary directory is shared.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
            file.write(*bytes) != bytes->size()) {
            const QString error = file.errorString();
            file.close();
            return QStringLiteral("Failed to write temp PDF: ") + error;
        }
        return {};
    });
    if (!failure.isEmpty())
        throw Error(failure);
    if (QString reason = startHandler(path); !reason.isEmpty())
        throw Error(QStringLiteral("Failed to open PDF viewer: ") + reason);
    co_return path;
}

QCoro::Task<void> HostCommands::openUrl(QString url)
{
    if (QString reason = startHandler(url); !reason.isEmpty())
        throw Error(QStringLiteral("Failed to open URL: ") + reason);
    co_return;
}

QCoro::Task<QString> HostCommands::saveCertificate(QString content)
{
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty())
        home = qEnvironmentVariable("USERPROFILE");
    if (home.isEmpty())
        throw Error(QStringLiteral("Could not determine home directory"));
    // "Downloads" is deliberately not created: a user without one gets the system's reason.
    const QString path = QDir(home).filePath(QStringLiteral("Downloads/lanyardo-certificate.crt"));
    const QByteArray bytes = content.toUtf8();
    const QString failure = co_await runOnPool(nullptr, [path, bytes]() -> QString {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            return QStringLiteral("Failed to save certificate: ") + file.errorString();
        return {};
    });
    if (!failure.isEmpty())
        throw Error(failure);
    co_return QDir::toNativeSeparators(path);
}

QCoro::Task<void> HostCommands::printWindow()
{
    QQuickWindow* window = nullptr;
    for (QWindow* candidate : QGuiApplication::topLevelWindows()) {
        if (candidate->objectName() == QLatin1String(kMainWindowLabel))
            window = qobject_cast<QQuickWindow*>(candidate);
    }
    if (!window)
        throw Error(QStringLiteral("No main window"));
    const QImage image = window->grabWindow();
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer);
    if (dialog.exec() != QDialog::Accepted)
        co_return; // the user cancelled: nothing failed
    QPainter painter;
    if (!painter.begin(&printer))
        throw Error(QStringLiteral("Printing failed: the printer could not be started"));
    const QRect page = painter.viewport();
    const QSize size = image.size().scaled(page.size(), Qt::KeepAspectRatio);
    painter.setViewport(page.x(), page.y(), size.width(), size.height());
    painter.setWindow(image.rect());
    painter.drawImage(0, 0, image);
    painter.end();
}

} // namespace lanyardo
