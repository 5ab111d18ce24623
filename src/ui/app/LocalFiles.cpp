#include "LocalFiles.h"
#include "FileNames.h"

#include <QDir>
#include <QFileInfo>
#include <QQuickItem>
#include <QQuickWindow>

#include <functional>

namespace lanyardo {

namespace {

// Sets the dialog's chosen file to the typed name in the folder shown, at
// each edit: Qt's own dialog takes the name only when the field loses the
// focus, and then as a bare path.
class TypedNameFollower : public QObject {
    Q_OBJECT
public:
    TypedNameFollower(QObject* dialog, QObject* field)
        : QObject(field)
        , m_dialog(dialog)
        , m_field(field)
    {
    }

public Q_SLOTS:
    void follow()
    {
        const QString name = m_field->property("text").toString();
        const QString folder = m_dialog->property("currentFolder").toUrl().toLocalFile();
        m_dialog->setProperty("selectedFile", name.isEmpty() || folder.isEmpty()
                                                  ? QUrl()
                                                  : QUrl::fromLocalFile(QDir(folder).filePath(name)));
    }

private:
    QObject* m_dialog;
    QObject* m_field;
};

} // namespace

QUrl LocalFiles::chosenFile(const QUrl& file, const QString& suffix)
{
    QString path;
    if (file.isLocalFile())
        path = file.toLocalFile();
    else if (file.scheme().isEmpty())
        // Read back as typed: a "#" or "?" in the name was parsed as a fragment or query.
        path = QUrl::fromPercentEncoding(file.toEncoded());
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return file;
    return QUrl::fromLocalFile(withDefaultSuffix(path, suffix));
}

void LocalFiles::followTypedName(QObject* fileDialog)
{
    auto* window = fileDialog ? fileDialog->property("parentWindow").value<QQuickWindow*>() : nullptr;
    if (!window)
        return;
    // Qt's own dialog shows its items in the window's overlay: its name field, then the dialog holding it.
    QQuickItem* field = nullptr;
    std::function<void(QQuickItem*)> find = [&](QQuickItem* item) {
        if (field || !item->isVisible())
            return;
        if (item->objectName() == u"fileNameTextField") {
            field = item;
            return;
        }
        for (QQuickItem* child : item->childItems())
            find(child);
    };
    find(window->contentItem());
    QObject* impl = field;
    while (impl && !impl->inherits("QQuickFileDialogImpl"))
        impl = impl->parent();
    if (!impl || field->property("lanyardoFollowed").toBool())
        return;
    field->setProperty("lanyardoFollowed", true);
    auto* follower = new TypedNameFollower(impl, field);
    QObject::connect(field, SIGNAL(textEdited()), follower, SLOT(follow()));
}

bool LocalFiles::exists(const QUrl& file)
{
    return file.isLocalFile() && QFileInfo::exists(file.toLocalFile());
}

QString LocalFiles::fileName(const QUrl& file)
{
    return QFileInfo(file.toLocalFile()).fileName();
}

QString LocalFiles::folderPath(const QUrl& file)
{
    return QDir::toNativeSeparators(QFileInfo(file.toLocalFile()).absolutePath());
}

QUrl LocalFiles::folder(const QUrl& file)
{
    return QUrl::fromLocalFile(QFileInfo(file.toLocalFile()).absolutePath());
}

QString LocalFiles::breakablePath(const QString& path)
{
    QString shown;
    shown.reserve(path.size() + path.size() / 8);
    for (const QChar c : path) {
        if (c == u' ') {
            shown.append(QChar(0x00a0));
        } else {
            shown.append(c);
            if (c == u'/' || c == u'\\')
                shown.append(QChar(0x200b));
        }
    }
    return shown;
}

} // namespace lanyardo

#include "LocalFiles.moc"
