/*
 * Works out the per-user configuration and data directories for the running platform, plus the
 * folder a save dialog opens in. On Windows and macOS both directories are the same folder, named
 * by the program's identifier.
 */
#include "HostPaths.h"

#include "AppIdentity.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace lanyardo {

HostPaths HostPaths::forCurrentUser()
{
    const QString id = QString::fromLatin1(kAppIdentifier);
#if defined(Q_OS_WIN)
    // Both live in the roaming application-data folder.
    const QString base = QDir::fromNativeSeparators(qEnvironmentVariable("APPDATA"));
    return {base + u'/' + id, base + u'/' + id};
#elif defined(Q_OS_MACOS)
    const QString base = QDir::homePath() + QStringLiteral("/Library/Application Support/");
    return {base + id, base + id};
#else
    // XDG: configuration and data are separate trees.
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return {config + u'/' + id, data + u'/' + id};
#endif
}

QString HostPaths::saveFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Falls back to the home directory when the platform reports no documents location or when
    // that folder does not exist on disk, such as a documents folder the user never created.
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

} // namespace lanyardo
