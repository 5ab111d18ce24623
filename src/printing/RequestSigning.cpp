/*
 * Builds the exact text that a signed print-service request's digest covers, hashes text to
 * SHA-256 hex, and turns OpenSSL's queued error into a message. signedText writes the JSON by hand
 * so key order and spacing are fixed: call, then params only when present, then timestamp. For
 * example, call "print" with no params at timestamp 1700 gives {"call":"print","timestamp":1700}.
 */
#include "RequestSigning.h"

#include "SettingsRecords.h"

#include <QString>

#include <openssl/err.h>
#include <openssl/evp.h>

namespace lanyardo::signing {

std::string signedText(std::string_view call, const std::optional<std::string>& paramsText, qint64 timestamp)
{
    std::string text;
    // Only a size hint: a longer call name or timestamp just grows the string.
    text.reserve(64 + (paramsText ? paramsText->size() : 0));
    text += "{\"call\":";
    // dump() yields the call as a quoted, escaped JSON string.
    text += Json(std::string(call)).dump();
    if (paramsText) {
        text += ",\"params\":";
        text += *paramsText;
    }
    text += ",\"timestamp\":";
    text += std::to_string(timestamp);
    text += '}';
    return text;
}

QByteArray sha256Hex(std::string_view text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Any result but 1 gives an empty array rather than a partial digest.
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    // length is 32 for SHA-256, so toHex gives 64 characters.
    return QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex();
}

QString openSslError()
{
    const unsigned long code = ERR_get_error();
    // The first queued code is reported and the rest discarded, so a later call does not report
    // the same failure again.
    ERR_clear_error();
    if (code == 0)
        return QStringLiteral("unknown OpenSSL error");
    char buffer[256];
    // Truncates to fit the 256-byte buffer and stays NUL-terminated.
    ERR_error_string_n(code, buffer, sizeof buffer);
    return QString::fromLatin1(buffer);
}

} // namespace lanyardo::signing
