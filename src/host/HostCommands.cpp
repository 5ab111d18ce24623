#include "HostCommands.h"

#include "AppIdentity.h"
#include "Error.h"

#include "Concurrent.h"
#include "NextSignal.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPointer>
#include <QProcess>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QtConcurrent>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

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

// How long an opener is watched: xdg-open (and open on macOS) that finds no
// program for a file ends within this with a failure; one that found it may
// run as long as the viewer does.
constexpr int kOpenerWatchMs = 3000;

} // namespace

// Settles once: the opener ended, could not start, or has run for the watch.
class OpenerWatch : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void settle() { Q_EMIT settled(); }
Q_SIGNALS:
    void settled();
};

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
    if (QString reason = co_await startViewer(path); !reason.isEmpty()) {
        QFile::remove(path);
        throw Error(QStringLiteral("Failed to open PDF viewer: ") + reason);
    }
    co_return path;
}

QString HostCommands::newTemporaryBatchPath() const
{
    return QDir(m_tempDir).absoluteFilePath(QStringLiteral("lanyardo-badges-") +
                                            QUuid::createUuid().toString(QUuid::WithoutBraces).toLower() +
                                            QStringLiteral(".pdf"));
}

QCoro::Task<void> HostCommands::openPdfFile(QString path)
{
    // Names, e-mail addresses and photos in a shared folder: the owner's only.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (QString reason = co_await startViewer(path); !reason.isEmpty())
        throw Error(QStringLiteral("Failed to open PDF viewer: ") + reason);
}

int HostCommands::removeStaleTemporaryPdfs(const QString& folder, int maxAgeDays)
{
    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addDays(-maxAgeDays);
    int removed = 0;
    const QFileInfoList files =
        QDir(folder).entryInfoList({QStringLiteral("lanyardo-badge-*.pdf"), QStringLiteral("lanyardo-badges-*.pdf")},
                                      QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& file : files) {
        // Only our own files, never through a link another user placed.
        if (file.isSymLink() || file.lastModified() >= cutoff)
            continue;
#ifdef Q_OS_UNIX
        if (file.ownerId() != uint(::getuid()))
            continue;
#endif
        if (QFile::remove(file.absoluteFilePath()))
            ++removed;
    }
    return removed;
}

QCoro::Task<QString> HostCommands::startViewer(QString path)
{
    if (m_opener.isEmpty())
        co_return startHandler(path);
    // One argument, no shell: the path reaches the opener exactly as given.
    auto* process = new QProcess(this);
    process->setProgram(m_opener);
    process->setArguments({path});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // Lives in this frame, not with the process: a process that ends at once
    // must not take the wait with it.
    OpenerWatch watch;
    connect(process, &QProcess::finished, &watch, &OpenerWatch::settle);
    connect(process, &QProcess::errorOccurred, &watch, [&watch](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            watch.settle();
    });
    QTimer::singleShot(kOpenerWatchMs, &watch, &OpenerWatch::settle);
    QPointer<QProcess> alive(process);
    process->start();
    co_await nextSignal(&watch, &OpenerWatch::settled);
    if (!alive)
        co_return QString();
    QString reason;
    if (process->error() == QProcess::FailedToStart) {
        reason = QStringLiteral("could not start %1: %2").arg(m_opener, process->errorString());
    } else if (process->state() == QProcess::NotRunning &&
               (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0)) {
        reason = QStringLiteral("no program could open it (%1 ended with code %2)")
                     .arg(m_opener)
                     .arg(process->exitCode());
    }
    // An opener that runs on (as long as its viewer) is left alone and goes when it ends.
    if (process->state() == QProcess::NotRunning)
        process->deleteLater();
    else
        connect(process, &QProcess::finished, process, &QObject::deleteLater);
    co_return reason;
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

#include "HostCommands.moc"
