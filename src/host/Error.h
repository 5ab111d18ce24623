#pragma once

#include <QString>
#include <exception>
#include <stdexcept>

namespace lanyardo {

// The one error type of the program: carries the English message that the
// controller which started the operation shows as it stands. The kind lets a
// caller decide what to do (retry, accept) without reading the message.
class Error : public std::runtime_error {
public:
    // What a caller may have to tell apart beyond the message.
    enum class Kind {
        Generic,
        // The request went out but its answer did not come in time: whether
        // the other side acted on it is unknown.
        TimedOut,
        // The request went out, then the connection to the other side was
        // lost before its answer: whether it acted on it is unknown too.
        OutcomeUnknown,
        // The print service already has an open connection from this client.
        ConnectionExists,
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

// The text of a caught failure: an Error's own message, any other exception's
// what() (UTF-8), "Unknown error" for anything else.
inline QString errorMessage(const std::exception& e)
{
    if (const auto* error = dynamic_cast<const Error*>(&e))
        return error->message();
    return QString::fromUtf8(e.what());
}

inline QString errorMessage(std::exception_ptr error)
{
    if (!error)
        return QString();
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorMessage(e);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace lanyardo
