#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <coroutine>
#include <memory>
#include <utility>

namespace lanyardo {

// Awaits the next emission of a signal, delivered through the event loop.
//
// Unlike qCoro(object, &Signal), an emission that is still queued when the
// wait has ended (the signal fired twice before the loop ran) does nothing:
// Qt delivers queued calls even after their connection is gone, and with
// qCoro such a call resumes a finished coroutine or a later wait.
template <typename Object, typename Signal> class NextSignal {
public:
    NextSignal(Object* object, Signal signal)
        : m_object(object)
        , m_signal(signal)
    {
    }
    NextSignal(const NextSignal&) = delete;
    NextSignal& operator=(const NextSignal&) = delete;
    ~NextSignal()
    {
        if (m_state)
            QObject::disconnect(m_state->connection);
    }

    bool await_ready() const noexcept { return m_object.isNull(); }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        m_state = std::make_shared<State>();
        m_state->waiting = waiting;
        std::weak_ptr<State> weak = m_state;
        m_state->connection = QObject::connect(
            m_object.data(), m_signal, m_object.data(),
            [weak](auto&&...) {
                const auto state = weak.lock();
                if (!state || !state->waiting)
                    return; // a late delivery for a wait that has ended
                QObject::disconnect(state->connection);
                std::exchange(state->waiting, {}).resume();
            },
            Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}

private:
    struct State {
        std::coroutine_handle<> waiting;
        QMetaObject::Connection connection;
    };

    QPointer<Object> m_object;
    Signal m_signal;
    std::shared_ptr<State> m_state;
};

template <typename Object, typename Signal> NextSignal<Object, Signal> nextSignal(Object* object, Signal signal)
{
    return NextSignal<Object, Signal>(object, signal);
}

} // namespace lanyardo
