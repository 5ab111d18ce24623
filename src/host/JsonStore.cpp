#include "JsonStore.h"

#include "BoundedInput.h"
#include "Concurrent.h"
#include "Error.h"
#include "JsonWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QSaveFile>
#include <QtConcurrent>

Q_LOGGING_CATEGORY(lcStore, "lanyardo.host.store")

namespace lanyardo {

namespace {
// Settings files are a few hundred bytes; anything far larger is not ours.
constexpr qint64 kMaxStoreFileBytes = 4 * 1024 * 1024;
} // namespace

JsonStore::JsonStore(QString path, Json object, QObject* parent)
    : QObject(parent)
    , m_path(std::move(path))
    , m_object(std::move(object))
{
    m_autoSave.setSingleShot(true);
    m_autoSave.setInterval(kAutoSaveDelayMs);
    connect(&m_autoSave, &QTimer::timeout, this, [this]() -> QCoro::Task<void> {
        try {
            co_await save();
        } catch (const Error& e) {
            qCWarning(lcStore).noquote() << "automatic save failed:" << e.message();
        }
    });
}

void JsonStore::changed()
{
    m_autoSave.start(); // restarts a waiting save: a burst is written once
}

void JsonStore::set(const std::string& key, Json value)
{
    m_object[key] = std::move(value);
    changed();
}

std::optional<Json> JsonStore::get(const std::string& key) const
{
    auto it = m_object.find(key);
    if (it == m_object.end())
        return std::nullopt;
    return *it;
}

bool JsonStore::has(const std::string& key) const
{
    return m_object.contains(key);
}

bool JsonStore::remove(const std::string& key)
{
    const bool existed = m_object.erase(key) > 0;
    changed();
    return existed;
}

void JsonStore::clear()
{
    m_object = Json::object();
    changed();
}

void JsonStore::reset()
{
    clear();
}

std::vector<std::string> JsonStore::keys() const
{
    std::vector<std::string> out;
    for (auto it = m_object.begin(); it != m_object.end(); ++it)
        out.push_back(it.key());
    return out;
}

std::vector<Json> JsonStore::values() const
{
    std::vector<Json> out;
    for (const auto& v : m_object)
        out.push_back(v);
    return out;
}

std::vector<std::pair<std::string, Json>> JsonStore::entries() const
{
    std::vector<std::pair<std::string, Json>> out;
    for (auto it = m_object.begin(); it != m_object.end(); ++it)
        out.emplace_back(it.key(), it.value());
    return out;
}

std::size_t JsonStore::length() const
{
    return m_object.size();
}

QByteArray JsonStore::encode(const Json& object)
{
    // Two spaces per level, ": " between name and value, numbers as the
    // program writes them everywhere (62, not 62.0); invalid UTF-8 in a
    // string is replaced rather than failing the whole save.
    return QByteArray::fromStdString(writeJson(object, 2));
}

Json JsonStore::readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Json::object();
    if (file.size() > kMaxStoreFileBytes) {
        qCWarning(lcStore).noquote() << "ignoring oversized store file" << path;
        return Json::object();
    }
    const QByteArray bytes = file.readAll();
    // Parsing copes with any depth, but the copies and dumps of a value recurse
    // once per level: a file nested deeply enough would overflow the stack later.
    if (!jsonNestingWithin(bytes)) {
        qCWarning(lcStore).noquote() << "ignoring store file nested too deeply" << path;
        return Json::object();
    }
    Json parsed = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return Json::object();
    return parsed;
}

QString JsonStore::writeFile(FileState& state, quint64 generation, const QString& path, const QByteArray& bytes)
{
    std::lock_guard lock(state.mutex);
    if (generation <= state.written)
        return {}; // a newer text is already on disk
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return QStringLiteral("failed to create directory ") + info.absolutePath();
    // Temporary file and rename: a crash mid-write never leaves a truncated file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("failed to write ") + path + QStringLiteral(": ") + file.errorString();
    file.write(bytes);
    if (!file.commit())
        return QStringLiteral("failed to write ") + path + QStringLiteral(": ") + file.errorString();
    state.written = generation;
    return {};
}

QCoro::Task<void> JsonStore::save()
{
    m_autoSave.stop();
    const QByteArray bytes = encode(m_object);
    const quint64 generation = ++m_generation;
    auto file = m_file;
    const QString path = m_path;
    QPointer<JsonStore> self(this); // the registry may go away while the write runs
    const QString error = co_await runOnPool(
        nullptr, [file, generation, path, bytes] { return writeFile(*file, generation, path, bytes); });
    if (!error.isEmpty())
        throw Error(error);
    if (self)
        Q_EMIT self->saved();
}

bool JsonStore::saveNow(QString* error)
{
    m_autoSave.stop();
    const QString failure = writeFile(*m_file, ++m_generation, m_path, encode(m_object));
    if (!failure.isEmpty()) {
        if (error)
            *error = failure;
        return false;
    }
    Q_EMIT saved();
    return true;
}

QCoro::Task<void> JsonStore::reload()
{
    const QString path = m_path;
    QPointer<JsonStore> self(this);
    Json object = co_await runOnPool(nullptr, [path] { return readFile(path); });
    if (self)
        self->m_object = std::move(object);
}

JsonStoreRegistry::JsonStoreRegistry(QString dataDir, QObject* parent)
    : QObject(parent)
    , m_dataDir(std::move(dataDir))
{
}

JsonStoreRegistry::~JsonStoreRegistry() = default;

JsonStore* JsonStoreRegistry::find(const QString& path)
{
    std::lock_guard lock(m_mutex);
    return m_stores.value(path);
}

JsonStore* JsonStoreRegistry::adopt(const QString& path, Json object)
{
    std::lock_guard lock(m_mutex);
    // A concurrent first load of the same path may have finished meanwhile: keep that one.
    if (JsonStore* open = m_stores.value(path))
        return open;
    auto* store = new JsonStore(path, std::move(object), this);
    m_stores.insert(path, store);
    return store;
}

QCoro::Task<JsonStore*> JsonStoreRegistry::load(QString relativePath)
{
    const QString path = QDir(m_dataDir).absoluteFilePath(relativePath);
    JsonStore* open = find(path);
    if (!open) {
        auto read = [path] { return JsonStore::readFile(path); };
        Json object = co_await runOnPool(nullptr, std::move(read));
        open = adopt(path, std::move(object));
    }
    co_return open;
}

void JsonStoreRegistry::saveAll()
{
    std::lock_guard lock(m_mutex);
    for (JsonStore* store : std::as_const(m_stores)) {
        QString error;
        if (!store->saveNow(&error))
            qCWarning(lcStore).noquote() << "save at exit failed:" << error;
    }
}

} // namespace lanyardo
