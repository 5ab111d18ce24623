/*
 * Runs one load of an event's list as a coroutine: the participants and the theme are fetched
 * together, shown through loaded, then written to the offline cache. Any failure along that path,
 * whether fetching or writing, switches to the cache. The cache's first kFirstPart participants
 * are shown before the rest is read and sent through loadedMore with its search text. Each load
 * takes a new generation number and checks it after every await, so a newer load or the loader's
 * destruction quietly ends an older one. Loading and notice state change only through setLoading
 * and setNotice, which emit only on a real change.
 */
#include "ParticipantLoader.h"

#include "Concurrent.h"
#include "DeskLog.h"
#include "Error.h"
#include "Localisation.h"
#include "OfflineCache.h"
#include "PlatformApiClient.h"

#include <QPointer>

namespace lanyardo {

ParticipantLoader::ParticipantLoader(QObject* parent)
    : QObject(parent)
{
}

QString ParticipantLoader::notice(const QString& language) const
{
    // A key wins over the text, and a key is translated on each call, so a program message follows
    // the language chosen when it is read.
    if (!m_noticeKey.isEmpty())
        return Localisation::translate(m_noticeKey, language);
    return m_noticeText;
}

void ParticipantLoader::setNotice(const QString& key, const QString& text)
{
    // Emitting only on change keeps the repeated clears at the start of each load from waking the
    // view.
    if (key == m_noticeKey && text == m_noticeText)
        return;
    m_noticeKey = key;
    m_noticeText = text;
    Q_EMIT noticeChanged();
}

void ParticipantLoader::setLoading(bool loading, bool readingRest)
{
    if (loading == m_loading && readingRest == m_readingRest)
        return;
    m_loading = loading;
    m_readingRest = readingRest;
    Q_EMIT loadingChanged();
}

QCoro::Task<void> ParticipantLoader::load(PlatformApiClient* platform, OfflineCache* cache, QJsonValue eventId,
                                          QString appId)
{
    // current() turns false once a newer load has bumped the generation or this object is gone;
    // every await below is followed by that check, so a stale load neither emits nor touches
    // state.
    const quint64 generation = ++m_generation;
    QPointer<ParticipantLoader> self(this);
    auto current = [&] { return self && m_generation == generation; };

    setLoading(true);
    // Clears the previous notice so an old offline or error message doesn't stay over the new
    // load.
    setNotice(QString(), QString());

    // Both at once; both are awaited whatever the first one does.
    QList<Participant> participants;
    PlatformTheme theme;
    std::exception_ptr failure;
    {
        QCoro::Task<QList<Participant>> participantsFetch = platform->fetchEventParticipants(eventId);
        QCoro::Task<PlatformTheme> themeFetch = platform->fetchActiveTheme();
        std::exception_ptr themeFailure;
        try {
            participants = co_await std::move(participantsFetch);
        } catch (...) {
            failure = std::current_exception();
        }
        try {
            theme = co_await std::move(themeFetch);
        } catch (...) {
            themeFailure = std::current_exception();
        }
        // The participants' failure is the one reported, and the theme's counts only when
        // participants came through; either failing leads to the cache.
        if (!failure)
            failure = themeFailure;
    }
    if (!current())
        co_return;

    if (!failure) {
        // The fresh list is shown before the cache writes, so a slow write doesn't hold it back;
        // if a write then fails, the cached list shown below replaces it.
        Q_EMIT loaded(participants, theme);
        try {
            // Participants are written before the theme; if that write throws, the theme is not
            // written.
            co_await cache->cacheParticipants(appId, eventId, participants);
            co_await cache->cacheTheme(appId, theme);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!current())
            co_return;
    }

    if (failure) {
        const QString message = errorMessage(failure);
        qCWarning(lcParticipants).noquote() << "Loading participants failed, showing the cache:" << message;
        // The start of a long list first: it is drawn while the rest is read.
        constexpr qsizetype kFirstPart = 200;
        // True only when both cache reads succeeded.
        bool cacheRead = false;
        QList<Participant> cached;
        std::optional<PlatformTheme> cachedTheme;
        try {
            cached = co_await cache->getCachedParticipants(eventId, 0, kFirstPart);
            cachedTheme = co_await cache->getCachedTheme(appId);
            cacheRead = true;
        } catch (...) {
            qCWarning(lcParticipants).noquote()
                << "Reading cached participants failed:" << errorMessage(std::current_exception());
        }
        if (!current())
            co_return;
        if (!cacheRead) {
            // Nothing could be read from the cache: the raw failure is the notice and the list
            // already shown stays as it was.
            setNotice(QString(), message);
        } else {
            Q_EMIT loaded(cached, cachedTheme);
            setNotice(QStringLiteral("events.offlineCached"), QString());
            // Exactly kFirstPart rows means there may be more. With 5,000 cached, 200 are shown
            // now and the second read, from kFirstPart on, brings the other 4,800. Fewer than 200
            // is the whole list.
            if (cached.size() == kFirstPart) {
                setLoading(true, true);
                QList<Participant> rest;
                ParticipantListModel::SearchText restText;
                QString restFailure;
                try {
                    rest = co_await cache->getCachedParticipants(eventId, kFirstPart);
                    // The search text is built on the pool from a copy of rest captured by the
                    // lambda, so the GUI thread isn't held by thousands of rows.
                    restText = co_await runOnPool(nullptr, [rest] { return ParticipantListModel::searchTextOf(rest); });
                } catch (...) {
                    restFailure = errorMessage(std::current_exception());
                }
                if (!current())
                    co_return;
                if (restFailure.isEmpty()) {
                    Q_EMIT loadedMore(rest, restText);
                } else {
                    // The start alone would pass for the whole list.
                    qCWarning(lcParticipants).noquote() << "Reading cached participants failed:" << restFailure;
                    Q_EMIT loaded({}, std::nullopt);
                    setNotice(QString(), restFailure);
                }
            }
        }
    }
    // Reached on every path not overtaken by a newer load, so loading and readingRest both end
    // false.
    setLoading(false);
}

} // namespace lanyardo
