#pragma once

#include "HostPaths.h"

#include <QObject>

class QQmlEngine;

namespace lanyardo {

class Database;
class HttpService;
class JsonStoreRegistry;
class SecretStore;
class HostCommands;

// The host's services, built once by the host (or by a test over temporary
// directories) and handed down to everything that needs them.
class HostServices : public QObject {
    Q_OBJECT
public:
    HostServices(HostPaths paths, SecretStore* secrets, HostCommands* commands, QObject* parent = nullptr);
    ~HostServices() override;

    const HostPaths& paths() const { return m_paths; }
    Database* database() const { return m_database; }
    HttpService* http() const { return m_http; }
    JsonStoreRegistry* stores() const { return m_stores; }
    SecretStore* secrets() const { return m_secrets; }
    HostCommands* commands() const { return m_commands; }

    // The QML engine carries the services so that QML-created objects
    // (the AppStore singleton, screen controllers) can reach them.
    void attachTo(QQmlEngine* engine);
    static HostServices* from(const QQmlEngine* engine);

private:
    HostPaths m_paths;
    Database* m_database;
    HttpService* m_http;
    JsonStoreRegistry* m_stores;
    SecretStore* m_secrets;
    HostCommands* m_commands;
};

} // namespace lanyardo
