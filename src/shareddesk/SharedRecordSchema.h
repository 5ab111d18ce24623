#pragma once

namespace lanyardo {

class PgConnection;

// The tables of the shared record and their versions. Every station creates
// and upgrades them itself; desks that start at once take turns through an
// advisory lock, so each step runs once.
class SharedRecordSchema {
public:
    static int latestVersion();

    // Brings the database to the latest version and answers the version it
    // then has (higher when a newer station upgraded it: its steps only add).
    // Throws SharedRecordError (MissingRights when the role may not create).
    static int migrate(PgConnection& connection, int timeoutMs);

    // Throws SharedRecordError (MissingRights, naming what is missing) unless
    // the role may read and write what a desk reads and writes.
    static void checkRights(PgConnection& connection, int timeoutMs);
};

} // namespace lanyardo
