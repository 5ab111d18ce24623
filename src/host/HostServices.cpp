#include "HostServices.h"

#include "Database.h"
#include "HostCommands.h"
#include "HttpService.h"
#include "JsonStore.h"
#include "SecretStore.h"

#include <QQmlEngine>

namespace lanyardo {

namespace {
constexpr auto kEngineProperty = "lanyardoHostServices";
}

HostServices::HostServices(HostPaths paths, SecretStore* secrets, HostCommands* commands, QObject* parent)
    : QObject(parent)
    , m_paths(std::move(paths))
    // Registered in this order: database, HTTP, store.
    , m_database(new Database(m_paths.configDir, this))
    , m_http(new HttpService(this))
    , m_stores(new JsonStoreRegistry(m_paths.dataDir, this))
    , m_secrets(secrets)
    , m_commands(commands)
{
    m_secrets->setParent(this);
    m_commands->setParent(this);
}

HostServices::~HostServices() = default;

void HostServices::attachTo(QQmlEngine* engine)
{
    engine->setProperty(kEngineProperty, QVariant::fromValue(static_cast<QObject*>(this)));
}

HostServices* HostServices::from(const QQmlEngine* engine)
{
    if (!engine)
        return nullptr;
    return qobject_cast<HostServices*>(engine->property(kEngineProperty).value<QObject*>());
}

} // namespace lanyardo
