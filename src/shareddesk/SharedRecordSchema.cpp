/*
 * Creates and upgrades the shared record's tables and checks the connected role's rights. migrate
 * takes turns with other stations through a session advisory lock, makes sure the version table
 * exists, reads the highest stored version, and runs each newer migration in a transaction
 * together with its version row, so a failed step leaves neither half its tables nor its version.
 * checkRights asks every privilege in one SELECT and reports all missing ones together.
 */
#include "SharedRecordSchema.h"

#include "PgConnection.h"
#include "SharedDeskLog.h"

#include <QStringList>

#include <span>

namespace lanyardo {

namespace {

// "LANYARD0" as a number: the advisory lock that migrations take turns on.
constexpr qint64 kMigrationLock = 0x4C414E5941524430;

// One schema step: its statements run in order inside one transaction, then its version is
// recorded.
struct Migration {
    int version;
    std::span<const char* const> statements;
};

// Version 1: the print history of every desk and the claims of scanned tickets.
// Ids keep their kind in a key ("n:42" for a number, "t:ab" for a text). `xid`
// is the inserting transaction, which lets a reader ask for exactly the rows
// that its last snapshot did not see.
constexpr const char* kVersion1[] = {
    "CREATE TABLE lanyardo_print_history ("
    " id bigserial PRIMARY KEY,"
    " row_uuid uuid NOT NULL UNIQUE,"
    " station_id uuid NOT NULL,"
    " desk text NOT NULL,"
    " event_key text NOT NULL,"
    " participant_key text,"
    " name text NOT NULL DEFAULT '',"
    " personalized boolean NOT NULL DEFAULT false,"
    " template_id text NOT NULL DEFAULT '',"
    " started_by text NOT NULL DEFAULT '',"
    " printed_at timestamptz NOT NULL,"
    " outcome text NOT NULL,"
    " printers jsonb NOT NULL DEFAULT '[]',"
    " timed_out_printers jsonb NOT NULL DEFAULT '[]',"
    " message text NOT NULL DEFAULT '',"
    " xid xid8 NOT NULL DEFAULT pg_current_xact_id(),"
    " stored_at timestamptz NOT NULL DEFAULT clock_timestamp())",
    "CREATE INDEX lanyardo_print_history_participant ON lanyardo_print_history (event_key, participant_key)",
    "CREATE INDEX lanyardo_print_history_xid ON lanyardo_print_history (event_key, xid)",
    "CREATE TABLE lanyardo_scan_claims ("
    " event_key text NOT NULL,"
    " ticket_key text NOT NULL,"
    " station_id uuid NOT NULL,"
    " desk text NOT NULL,"
    " claimed_at timestamptz NOT NULL,"
    " expires_at timestamptz NOT NULL,"
    " done_at timestamptz,"
    " attempts integer NOT NULL DEFAULT 1,"
    " PRIMARY KEY (event_key, ticket_key))",
};

// Kept in ascending order of version: migrate applies them in array order and latestVersion takes
// the last entry as the newest.
const Migration kMigrations[] = {
    {1, kVersion1},
};

int storedVersion(PgConnection& connection, int timeoutMs)
{
    // coalesce turns an empty version table into 0, so a fresh database runs every migration.
    const auto rows =
        connection.exec(QStringLiteral("SELECT coalesce(max(version), 0) AS version FROM lanyardo_schema"), {}, timeoutMs);
    return rows.isEmpty() ? 0 : rows.first().value(QStringLiteral("version")).toInt();
}

} // namespace

int SharedRecordSchema::latestVersion()
{
    // The last entry of the list; this requires kMigrations to have at least one.
    return std::end(kMigrations)[-1].version;
}

int SharedRecordSchema::migrate(PgConnection& connection, int timeoutMs)
{
    // A desk waits for another's migration, but not for ever.
    connection.exec(QStringLiteral("SET lock_timeout = '%1ms'").arg(timeoutMs), {}, timeoutMs);
    // The server's lock_timeout matches timeoutMs, while the client waits a second longer, so a
    // long wait normally ends with the server's own lock-timeout error.
    connection.exec(QStringLiteral("SELECT pg_advisory_lock($1)"), {kMigrationLock}, timeoutMs + 1000);
    int version = 0;
    // A failure is held rather than thrown at once, so the advisory lock is released before the
    // caller sees it.
    std::exception_ptr failure;
    try {
        // Checked first: a role that may not create still works on tables that exist.
        const auto present = connection.exec(
            QStringLiteral("SELECT to_regclass('lanyardo_schema') IS NOT NULL AS present"), {}, timeoutMs);
        // Compared with "t", PostgreSQL's text form of true.
        if (present.value(0).value(QStringLiteral("present")).toString() != u"t") {
            connection.exec(QStringLiteral("CREATE TABLE lanyardo_schema (version integer PRIMARY KEY, "
                                           "applied_at timestamptz NOT NULL DEFAULT now())"),
                            {}, timeoutMs);
        }
        version = storedVersion(connection, timeoutMs);
        // With a stored version of 0 every step runs; with 1 the single step here is skipped.
        for (const Migration& migration : kMigrations) {
            if (migration.version <= version)
                continue;
            // Statements and version row commit together, so a second station holding the lock
            // next reads the new version and skips the step.
            connection.transaction(
                QStringLiteral("BEGIN"),
                [&] {
                    for (const char* statement : migration.statements)
                        connection.exec(QString::fromUtf8(statement), {}, timeoutMs);
                    connection.exec(QStringLiteral("INSERT INTO lanyardo_schema (version) VALUES ($1)"),
                                    {migration.version}, timeoutMs);
                },
                timeoutMs);
            qCInfo(lcSharedDesk) << "shared record upgraded to version" << migration.version;
            version = migration.version;
        }
        // Only reached when a station with more migrations upgraded the database first: this
        // station leaves the higher version as it is.
        if (version > latestVersion())
            qCInfo(lcSharedDesk) << "shared record has version" << version << "from a newer station; its steps only add";
    } catch (...) {
        failure = std::current_exception();
    }
    // Clean-up runs only on a working connection, and its errors are dropped so that any held
    // failure is the one the caller gets.
    if (connection.isAlive()) {
        try {
            connection.exec(QStringLiteral("SELECT pg_advisory_unlock($1)"), {kMigrationLock}, timeoutMs);
            connection.exec(QStringLiteral("RESET lock_timeout"), {}, timeoutMs);
        } catch (const Error&) {
            // The lock ends with the session at the latest.
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    return version;
}

void SharedRecordSchema::checkRights(PgConnection& connection, int timeoutMs)
{
    // Pairs an SQL privilege expression with the name reported when it is missing.
    struct Right {
        const char* check;
        const char* name;
    };
    static const Right kRights[] = {
        {"has_table_privilege('lanyardo_print_history', 'SELECT')", "SELECT on lanyardo_print_history"},
        {"has_table_privilege('lanyardo_print_history', 'INSERT')", "INSERT on lanyardo_print_history"},
        {"has_sequence_privilege('lanyardo_print_history_id_seq', 'USAGE')", "USAGE on lanyardo_print_history_id_seq"},
        {"has_table_privilege('lanyardo_scan_claims', 'SELECT')", "SELECT on lanyardo_scan_claims"},
        {"has_table_privilege('lanyardo_scan_claims', 'INSERT')", "INSERT on lanyardo_scan_claims"},
        {"has_table_privilege('lanyardo_scan_claims', 'UPDATE')", "UPDATE on lanyardo_scan_claims"},
    };
    QStringList checks;
    // Each check becomes a column r0, r1, …, so one round trip answers all six rights as r0
    // through r5.
    for (int i = 0; i < int(std::size(kRights)); ++i)
        checks.append(QStringLiteral("%1 AS r%2").arg(QString::fromLatin1(kRights[i].check)).arg(i));
    const auto rows = connection.exec(QStringLiteral("SELECT ") + checks.join(QStringLiteral(", ")), {}, timeoutMs);
    QStringList missing;
    for (int i = 0; i < int(std::size(kRights)); ++i) {
        // A missing row or a false value both count the right as missing.
        if (rows.value(0).value(QStringLiteral("r%1").arg(i)).toString() != u"t")
            missing.append(QString::fromLatin1(kRights[i].name));
    }
    // Every missing right is named in one message; 42501 is PostgreSQL's SQLSTATE for insufficient
    // privilege.
    if (!missing.isEmpty())
        throw SharedRecordError(SharedRecordProblem::MissingRights, missing.join(QStringLiteral(", ")), QStringLiteral("42501"));
}

} // namespace lanyardo
