#include "ParticipantLoader.h"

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
    if (!m_noticeKey.isEmpty())
        return Localisation::translate(m_noticeKey, language);
    return m_noticeText;
}

void ParticipantLoader::setNotice(const QString& key, const QString& text)
{
    if (key == m_noticeKey && text == m_noticeText)
        return;
    m_noticeKey = key;
    m_noticeText = text;
    Q_EMIT noticeChanged();
}

void ParticipantLoader::setLoading(bool loading)
{
    if (loading == m_loading)
        return;
    m_loading = loading;
    Q_EMIT loadingChanged();
}

QCoro::Task<void> ParticipantLoader::load(PlatformApiClient* platform, OfflineCache* cache, QJsonValue eventId,
                                          QString appId)
{
    const quint64 generation = ++m_generation;
    QPointer<ParticipantLoader> self(this);
    auto current = [&] { return self && m_generation == generation; };

    setLoading(true);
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
        if (!failure)
            failure = themeFailure;
    }
    if (!current())
        co_return;

    if (!failure) {
        Q_EMIT loaded(participants, theme);
        try {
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
        bool cacheRead = false;
        QList<Participant> cached;
        std::optional<PlatformTheme> cachedTheme;
        try {
            cached = co_await cache->getCachedParticipants(eventId);
            cachedTheme = co_await cache->getCachedTheme(appId);
            cacheRead = true;
        } catch (...) {
            qCWarning(lcParticipants).noquote()
                << "Reading cached participants failed:" << errorMessage(std::current_exception());
        }
        if (!current())
            co_return;
        if (cacheRead) {
            Q_EMIT loaded(cached, cachedTheme);
            setNotice(QStringLiteral("events.offlineCached"), QString());
        } else {
            setNotice(QString(), message);
        }
    }
    setLoading(false);
}

} // namespace lanyardo
