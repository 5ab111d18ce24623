#pragma once

#include <QString>
#include <stdexcept>

namespace lanyardo {

// The one error type of the program: carries the English message that the
// controller which started the operation shows as it stands.
class Error : public std::runtime_error {
public:
    // What a caller may have to tell apart beyond the message.
    enum class Kind {
        Generic,
        // The request went out but its answer did not come in time: whether
        // the other side acted on it is unknown.
        TimedOut,
    };

    explicit Error(const QString& message, Kind kind = Kind::Generic)
        : std::runtime_error(message.toStdString())
        , m_message(message)
        , m_kind(kind)
    {
    }
    const QString& message() const noexcept { return m_message; }
    Kind kind() const noexcept { return m_kind; }

private:
    QString m_message;
    Kind m_kind;
};

} // namespace lanyardo
