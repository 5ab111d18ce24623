/*
 * Reads and writes the shared desk record and answers whether its host names this computer and
 * what the desk is called. fromJson never fails: each member that is missing or mistyped takes its
 * default. toJson writes every member, empty strings included, so a saved record carries the full
 * set of keys.
 */
#include "SharedDeskSettings.h"

#include <QHostAddress>
#include <QSysInfo>

namespace lanyardo {

namespace {

QString textOr(const Json& object, const char* key)
{
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

} // namespace

bool SharedDeskSettings::hostIsThisMachine() const
{
    const QString name = host.trimmed();
    // Decided by what was typed, never by a name lookup, which the network could answer falsely.
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')))
        return true; // libpq's socket folder
    if (name.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // A bracketed IPv6 address as typed in a URL, such as "[::1]", is unwrapped to "::1" before
    // parsing.
    QString literal = name;
    if (literal.startsWith(QLatin1Char('[')) && literal.endsWith(QLatin1Char(']')))
        literal = literal.mid(1, literal.size() - 2);
    const QHostAddress address(literal);
    // A host name such as "db.local" does not parse as an address, so it counts as remote.
    return !address.isNull() && address.isLoopback();
}

QString SharedDeskSettings::effectiveDeskName() const
{
    const QString name = deskName.trimmed();
    // A blank or whitespace-only desk name falls back to the computer's host name.
    return name.isEmpty() ? QSysInfo::machineHostName() : name;
}

SharedDeskSettings SharedDeskSettings::fromJson(const Json& record)
{
    SharedDeskSettings out;
    if (!record.is_object())
        return out;
    const auto enabled = record.find("enabled");
    out.enabled = enabled != record.end() && enabled->is_boolean() && enabled->get<bool>();
    out.host = textOr(record, "host");
    out.hostAddress = textOr(record, "hostAddress");
    const auto stored = record.find("port");
    const double port = stored != record.end() && stored->is_number() ? stored->get<double>() : kDefaultPort;
    // Only whole numbers from 1 to 65535 are kept; 0, 70000 and 5432.5 all become 5432. The range
    // test runs first, so the int conversion sees only values that fit.
    out.port = port >= 1 && port <= 65535 && port == double(int(port)) ? int(port) : kDefaultPort;
    out.database = textOr(record, "database");
    out.user = textOr(record, "user");
    out.deskName = textOr(record, "deskName");
    out.caFile = textOr(record, "caFile");
    out.stationId = textOr(record, "stationId");
    return out;
}

Json SharedDeskSettings::toJson() const
{
    Json out = Json::object();
    out["enabled"] = enabled;
    out["host"] = host.toStdString();
    out["hostAddress"] = hostAddress.toStdString();
    out["port"] = port;
    out["database"] = database.toStdString();
    out["user"] = user.toStdString();
    out["deskName"] = deskName.toStdString();
    out["caFile"] = caFile.toStdString();
    out["stationId"] = stationId.toStdString();
    return out;
}

} // namespace lanyardo
