/*
 * Builds the host's shared services once. It creates the background task owner, the database, the
 * HTTP client and the store registry itself, and adopts the given secret store and commands as
 * children, so all of them are deleted together with this object.
 */
#include "HostServices.h"

#include "BackgroundTasks.h"
#include "Database.h"
#include "HostCommands.h"
#include "HttpService.h"
#include "JsonStore.h"
#include "SecretStore.h"

namespace lanyardo {

HostServices::HostServices(HostPaths paths, SecretStore* secrets, HostCommands* commands, QObject* parent)
    : QObject(parent)
    , m_paths(std::move(paths))
    , m_tasks(new BackgroundTasks(this))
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

} // namespace lanyardo
