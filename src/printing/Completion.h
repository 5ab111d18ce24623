#pragma once

#include "NextSignal.h"

#include <QCoroTask>
#include <QObject>

namespace lanyardo {

// A one-shot event that any number of coroutines can await; awaiting after it
// has happened returns at once. Keep it alive (shared_ptr) while awaited.
class Completion : public QObject {
    Q_OBJECT
public:
    bool isDone() const { return m_done; }
    void complete()
    {
        if (m_done)
            return;
        m_done = true;
        Q_EMIT completed();
    }
    QCoro::Task<void> wait()
    {
        if (!m_done)
            co_await nextSignal(this, &Completion::completed);
    }

Q_SIGNALS:
    void completed();

private:
    bool m_done = false;
};

} // namespace lanyardo
