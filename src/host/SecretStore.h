#pragma once

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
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

// Keeps the entries of some keys in this process and hands every other key to
// `base`. The demo's desks take their shared record's password this way: it
// is made afresh for each run, and the desks share one user account and so
// one credential store, which must keep a real station's password untouched.
class OverlaySecretStore : public SecretStore {
    Q_OBJECT
public:
    OverlaySecretStore(std::unique_ptr<SecretStore> base, QHash<QString, QString> entries, QObject* parent = nullptr);
    ~OverlaySecretStore() override;
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString secret) override;
    QCoro::Task<void> remove(QString key) override;

private:
    std::unique_ptr<SecretStore> m_base;
    QSet<QString> m_keys;
    QHash<QString, QString> m_entries;
};

} // namespace lanyardo
