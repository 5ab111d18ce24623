#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace lanyardo {

class AppStore;

// The strictly ordered start-up of the front end: open the offline cache,
// read the settings files, restore and refresh the session. Each step waits
// for the one before it; a step that fails throws and the caller shows it.
class StartupSequence {
public:
    using OpenCache = std::function<QCoro::Task<void>()>;
    // Answers a new access token, or nothing when refused or unreachable; never throws.
    using RefreshAccessToken = std::function<QCoro::Task<std::optional<QString>>(QString refreshToken, QString appId)>;

    explicit StartupSequence(AppStore* store);
    void setOpenCache(OpenCache step) { m_openCache = std::move(step); }
    void setRefreshAccessToken(RefreshAccessToken step) { m_refresh = std::move(step); }

    QCoro::Task<void> run();

private:
    AppStore* m_store;
    OpenCache m_openCache;
    RefreshAccessToken m_refresh;
};

} // namespace lanyardo
