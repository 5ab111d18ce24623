#pragma once

#include "SettingsRecords.h"

#include <QString>

namespace lanyardo {

// Where the desks of one event share their print history and scan claims: a
// PostgreSQL database. Off unless stored as on; the password is kept in the
// credential store, never in this record.
struct SharedDeskSettings {
    static constexpr int kDefaultPort = 5432;

    bool enabled = false;
    QString host;
    // The server's numeric address, when the name must not be looked up (no
    // DNS at the venue); the certificate is still checked against `host`.
    QString hostAddress;
    int port = kDefaultPort;
    QString database;
    QString user;
    QString deskName; // empty: the computer's host name
    QString caFile;   // empty: the system's certificate authorities
    // Tells this station's rows from other stations' whatever the desk is
    // called; made once, when the record is first saved.
    QString stationId;

    // A local server (by name: "localhost", a loopback address, a socket
    // folder) needs no TLS; any other host must offer it and prove its name.
    bool hostIsThisMachine() const;
    QString effectiveDeskName() const;

    static SharedDeskSettings fromJson(const Json& record); // members missing or of the wrong type: defaults
    Json toJson() const;

    bool operator==(const SharedDeskSettings&) const = default;
};

} // namespace lanyardo
