#pragma once

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

namespace lanyardo {

// Per-user protected storage for credentials. Every operation throws
// lanyardo::Error when the store cannot be reached; a missing entry is not an error.
class SecretStore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString secret) = 0;
    virtual QCoro::Task<void> remove(QString key) = 0;
};

// The operating system's credential store through QtKeychain, filed under the
// application identifier. Never falls back to clear text.
class KeychainSecretStore : public SecretStore {
    Q_OBJECT
public:
    explicit KeychainSecretStore(QObject* parent = nullptr);
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString secret) override;
    QCoro::Task<void> remove(QString key) override;
};

// Process-local store for tests and for machines where no credential store
// exists; `setAvailable(false)` makes it behave like an unreachable store.
class MemorySecretStore : public SecretStore {
    Q_OBJECT
public:
    using SecretStore::SecretStore;
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString secret) override;
    QCoro::Task<void> remove(QString key) override;

    void setAvailable(bool available) { m_available = available; }
    const QHash<QString, QString>& entries() const { return m_entries; }

private:
    void check() const;
    bool m_available = true;
    QHash<QString, QString> m_entries;
};

} // namespace lanyardo
