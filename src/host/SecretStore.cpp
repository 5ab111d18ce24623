/*
 * Three secret stores share one read, write and remove interface. The keychain store builds one
 * QtKeychain job per call under the app identifier, awaits its finished signal through runJob and
 * then reads the job's error. A missing entry gives nullopt on read and counts as success on
 * remove; any other error throws lanyardo::Error. The memory store keeps a hash and throws on
 * every call while marked unavailable. The overlay store serves its own fixed set of keys from its
 * table and passes every other key to the base store.
 */
#include "SecretStore.h"

#include "AppIdentity.h"
#include "Error.h"
#include "NextSignal.h"

#include <qt6keychain/keychain.h>

namespace lanyardo {

namespace {

// Deletion is deferred to the event loop, not done at once, so a job is never destroyed while Qt
// is still delivering its signals.
struct JobDeleter {
    void operator()(QKeychain::Job* job) const { job->deleteLater(); }
};
template <typename JobT> using JobPtr = std::unique_ptr<JobT, JobDeleter>;

template <typename JobT> QCoro::Task<void> runJob(JobT* job)
{
    job->setAutoDelete(false); // read its outcome first, then delete
    // With no fallback, an unusable keychain shows up as a job error, not as storage elsewhere.
    job->setInsecureFallback(false);
    job->start();
    // A finished signal queued after this wait has ended is ignored, not resumed into another
    // coroutine.
    co_await nextSignal(job, &QKeychain::Job::finished);
}

} // namespace

KeychainSecretStore::KeychainSecretStore(QObject* parent)
    : SecretStore(parent)
{
}

QCoro::Task<std::optional<QString>> KeychainSecretStore::read(QString key)
{
    JobPtr<QKeychain::ReadPasswordJob> owner(new QKeychain::ReadPasswordJob(QString::fromLatin1(kAppIdentifier)));
    auto* job = owner.get();
    job->setKey(key);
    co_await runJob(job);
    // A missing entry is a normal outcome, kept apart from a store failure.
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw Error(QStringLiteral("credential store unavailable: ") + job->errorString());
    co_return job->textData();
}

QCoro::Task<void> KeychainSecretStore::write(QString key, QString secret)
{
    JobPtr<QKeychain::WritePasswordJob> owner(new QKeychain::WritePasswordJob(QString::fromLatin1(kAppIdentifier)));
    auto* job = owner.get();
    job->setKey(key);
    job->setTextData(secret);
    co_await runJob(job);
    if (job->error() != QKeychain::NoError)
        throw Error(QStringLiteral("credential store unavailable: ") + job->errorString());
}

QCoro::Task<void> KeychainSecretStore::remove(QString key)
{
    JobPtr<QKeychain::DeletePasswordJob> owner(new QKeychain::DeletePasswordJob(QString::fromLatin1(kAppIdentifier)));
    auto* job = owner.get();
    job->setKey(key);
    co_await runJob(job);
    // Removing a key that was never stored still succeeds.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw Error(QStringLiteral("credential store unavailable: ") + job->errorString());
}

void MemorySecretStore::check() const
{
    if (!m_available)
        throw Error(QStringLiteral("credential store unavailable"));
}

QCoro::Task<std::optional<QString>> MemorySecretStore::read(QString key)
{
    check();
    auto it = m_entries.constFind(key);
    co_return it == m_entries.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

QCoro::Task<void> MemorySecretStore::write(QString key, QString secret)
{
    check();
    m_entries.insert(key, secret);
    co_return;
}

QCoro::Task<void> MemorySecretStore::remove(QString key)
{
    check();
    m_entries.remove(key);
    co_return;
}

OverlaySecretStore::OverlaySecretStore(std::unique_ptr<SecretStore> base, QHash<QString, QString> entries,
                                       QObject* parent)
    : SecretStore(parent)
    , m_base(std::move(base))
    , m_entries(std::move(entries))
{
    // The key set is fixed here: after remove(k) deletes an overlay entry, k stays in m_keys, so
    // read(k) gives nullopt instead of falling through to the base store.
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
        m_keys.insert(it.key());
}

OverlaySecretStore::~OverlaySecretStore() = default;

QCoro::Task<std::optional<QString>> OverlaySecretStore::read(QString key)
{
    if (!m_keys.contains(key))
        co_return co_await m_base->read(key);
    auto it = m_entries.constFind(key);
    co_return it == m_entries.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

QCoro::Task<void> OverlaySecretStore::write(QString key, QString secret)
{
    if (m_keys.contains(key))
        m_entries.insert(key, secret);
    else
        co_await m_base->write(key, secret);
}

QCoro::Task<void> OverlaySecretStore::remove(QString key)
{
    if (m_keys.contains(key))
        m_entries.remove(key);
    else
        co_await m_base->remove(key);
}

} // namespace lanyardo
