#pragma once

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace lanyardo {

using Json = nlohmann::ordered_json;

class JsonStoreRegistry;

// One settings file: a JSON object held in memory, written back on save.
// Lives on the GUI thread; the file write runs on the thread pool.
class JsonStore : public QObject {
    Q_OBJECT
public:
    static constexpr int kAutoSaveDelayMs = 100;

    const QString& path() const { return m_path; }

    void set(const std::string& key, Json value);
    std::optional<Json> get(const std::string& key) const;
    bool has(const std::string& key) const;
    bool remove(const std::string& key); // the store's "delete"
    void clear();
    void reset(); // no defaults are configured, so the same as clear
    std::vector<std::string> keys() const;
    std::vector<Json> values() const;
    std::vector<std::pair<std::string, Json>> entries() const;
    std::size_t length() const;

    // Reads the file again, replacing the in-memory object (empty when unreadable).
    QCoro::Task<void> reload();
    // Writes the whole object now and cancels a waiting automatic save.
    // Throws lanyardo::Error when the directory or the file cannot be written.
    QCoro::Task<void> save();
    // Synchronous save for shutdown, when no event loop is left to await on.
    bool saveNow(QString* error = nullptr);

    bool autoSavePending() const { return m_autoSave.isActive(); }

    // The exact text written to disk for an object.
    static QByteArray encode(const Json& object);

Q_SIGNALS:
    void saved();

private:
    friend class JsonStoreRegistry;
    JsonStore(QString path, Json object, QObject* parent);
    void changed();
    struct FileState;
    static Json readFile(const QString& path);
    static QString writeFile(FileState& state, quint64 generation, const QString& path, const QByteArray& bytes);

    QString m_path;
    Json m_object;
    QTimer m_autoSave;
    // Saves encode on the GUI thread and write on the pool; the file lock keeps
    // two writes of one store apart and the generation keeps an older text from
    // landing after a newer one.
    struct FileState {
        std::mutex mutex;
        quint64 written = 0;
    };
    std::shared_ptr<FileState> m_file = std::make_shared<FileState>();
    quint64 m_generation = 0;
};

// The table of open stores: one store per path per process.
class JsonStoreRegistry : public QObject {
    Q_OBJECT
public:
    explicit JsonStoreRegistry(QString dataDir, QObject* parent = nullptr);
    ~JsonStoreRegistry() override;

    const QString& dataDir() const { return m_dataDir; }

    // The first load of a path reads the file (off the GUI thread); later loads
    // return the same open store. Missing or damaged files give an empty store.
    QCoro::Task<JsonStore*> load(QString relativePath);

    // Saves every open store; a store that fails is skipped. Used at exit.
    void saveAll();

private:
    JsonStore* find(const QString& path);
    JsonStore* adopt(const QString& path, Json object);

    QString m_dataDir;
    std::mutex m_mutex;
    QHash<QString, JsonStore*> m_stores;
};

} // namespace lanyardo
