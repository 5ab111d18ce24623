#pragma once

#include <QString>
#include <stdexcept>

namespace lanyardo {

// The one error type of the program: carries the English message that the
// controller which started the operation shows as it stands.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    {
    }
    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

} // namespace lanyardo
