#pragma once

#include "SharedRecord.h"

#include <QJsonArray>

#include <exception>

namespace lanyardo {

class BackgroundTasks;
class SharedCommandThread;

// What the parts of a SharedRecord (its outbox, its opened events, its
// claims) read of the record and ask of it: the connection epoch they work
// in, the station, the command thread, and where a failure goes. The record
// owns its parts, so they never outlive it.
class SharedRecordPart {
protected:
    explicit SharedRecordPart(SharedRecord& record)
        : m_record(record)
    {
    }

    SharedRecord& record() const { return m_record; }
    bool connected() const { return m_record.state() == SharedRecord::State::Connected; }
    quint64 generation() const { return m_record.m_generation; }
    const QString& stationId() const { return m_record.m_stationId; }
    const SharedRecord::Timing& timing() const { return m_record.timing(); }
    BackgroundTasks* tasks() const { return m_record.m_tasks; }
    SharedCommandThread& commands() const;
    // A failure of a call: the connection is gone when it says so.
    void noteFailure(quint64 generation, const std::exception_ptr& failure, const QString& what) const
    {
        m_record.noteFailure(generation, failure, what);
    }

private:
    SharedRecord& m_record;
};

// What the parts share in their statements and results.
namespace sharedrecord {

// Notifications name an event by this hash of its key: short and bounded,
// whatever the platform's ids look like.
QString eventHash(const QString& eventKey);
QString compactJson(const QJsonArray& array);
QString text(const PgRow& row, const char* column);
bool flag(const PgRow& row, const char* column);

} // namespace sharedrecord

} // namespace lanyardo
