/*
 * Runs the start-up steps one after another, then restores the stored session, refreshing its
 * access token when a refresh token and a refresh step are both present.
 */
#include "StartupSequence.h"

#include "AppStore.h"
#include "SettingsPersistence.h"

namespace lanyardo {

StartupSequence::StartupSequence(AppStore* store)
    : m_store(store)
{
}

QCoro::Task<void> StartupSequence::run()
{
    if (m_openCache)
        co_await m_openCache();
    co_await m_store->loadBadgeSettingsFromDisk();
    co_await m_store->loadOnboardingFromDisk();
    co_await m_store->loadLanguageFromDisk();
    co_await m_store->loadSharedDeskSettingsFromDisk();

    SettingsPersistence* persistence = m_store->persistence();
    std::optional<AuthSession> session = co_await persistence->loadSession();
    if (!session)
        co_return;
    // With no refresh token, no refresh step or a refused refresh, the stored session is restored
    // unchanged.
    if (!session->refreshToken.isEmpty() && m_refresh) {
        auto token = co_await m_refresh(session->refreshToken, session->appId);
        if (token) {
            session->accessToken = *token;
            m_store->setAuth(session);
            // Saved so that the next start reads the new access token.
            co_await persistence->saveSession(*session);
            co_return;
        }
    }
    m_store->setAuth(session);
}

} // namespace lanyardo
