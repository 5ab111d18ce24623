#pragma once

#include "HostPaths.h"

#include <QObject>

namespace lanyardo {

class BackgroundTasks;
class Database;
class HttpService;
class JsonStoreRegistry;
class SecretStore;
class HostCommands;

// The host's services, built once by the station (over temporary directories
// in tests) and handed down to everything that needs them.
class HostServices : public QObject {
    Q_OBJECT
public:
    HostServices(HostPaths paths, SecretStore* secrets, HostCommands* commands, QObject* parent = nullptr);
    ~HostServices() override;

    const HostPaths& paths() const { return m_paths; }
    // The owner of every task that is started and not awaited.
    BackgroundTasks* tasks() const { return m_tasks; }
    Database* database() const { return m_database; }
    HttpService* http() const { return m_http; }
    JsonStoreRegistry* stores() const { return m_stores; }
    SecretStore* secrets() const { return m_secrets; }
    HostCommands* commands() const { return m_commands; }

private:
    HostPaths m_paths;
    BackgroundTasks* m_tasks;
    Database* m_database;
    HttpService* m_http;
    JsonStoreRegistry* m_stores;
    SecretStore* m_secrets;
    HostCommands* m_commands;
};

} // namespace lanyardo
