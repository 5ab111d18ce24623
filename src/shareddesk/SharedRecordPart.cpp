/*
 * Helpers the record's parts share: reaching the record's command thread through friendship,
 * hashing event keys for notification payloads, writing JSON arrays compactly, and reading PgRow
 * columns as text or as PostgreSQL text booleans.
 */
#include "SharedRecordPart.h"

#include "SharedCommandThread.h"

#include <QCryptographicHash>
#include <QJsonDocument>

namespace lanyardo {

// Dereferences the record's command thread, so it may only be called while the record holds one.
SharedCommandThread& SharedRecordPart::commands() const
{
    return *m_record.m_commands;
}

namespace sharedrecord {

QString eventHash(const QString& eventKey)
{
    return QString::fromLatin1(QCryptographicHash::hash(eventKey.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString compactJson(const QJsonArray& array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QString text(const PgRow& row, const char* column)
{
    return row.value(QLatin1String(column)).toString();
}

bool flag(const PgRow& row, const char* column)
{
    // Booleans arrive in text form, where only "t" counts as true.
    return text(row, column) == u"t";
}

} // namespace sharedrecord

} // namespace lanyardo
