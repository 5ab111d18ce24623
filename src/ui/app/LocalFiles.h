#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace lanyardo {

// What a save dialog needs to know of the file a person chose: the name it
// will be written under and whether that replaces a file.
class LocalFiles : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    // The file a save dialog chose, as a local file URL with ".<suffix>" added
    // when its name has none. Qt's own dialog gives a typed name as a bare
    // path without the "file" scheme; that is read as the local file it names.
    Q_INVOKABLE static QUrl chosenFile(const QUrl& file, const QString& suffix);
    // Makes Qt's own save dialog (the one shown where the desktop offers
    // none) take the name as it is typed, so that Save is enabled once a name
    // is there, also after moving to another folder. Nothing for a dialog of
    // the desktop's.
    Q_INVOKABLE static void followTypedName(QObject* fileDialog);
    // Whether something already exists at that local file.
    Q_INVOKABLE static bool exists(const QUrl& file);
    // Its name, and its folder as the system writes paths.
    Q_INVOKABLE static QString fileName(const QUrl& file);
    Q_INVOKABLE static QString folderPath(const QUrl& file);
    Q_INVOKABLE static QUrl folder(const QUrl& file);
    // A path as a message shows it: where text wraps, it breaks only after a
    // separator (blanks inside it do not break, a zero-width space follows
    // each separator).
    Q_INVOKABLE static QString breakablePath(const QString& path);
};

} // namespace lanyardo
