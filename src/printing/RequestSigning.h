#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>
#include <string>
#include <string_view>

namespace lanyardo::signing {

inline constexpr auto kSignAlgorithm = "SHA512";

// The text whose digest a signed request carries: compact JSON of `call`,
// `params` (left out when the call has none) and `timestamp`. `paramsText` is
// the very text that goes into the frame, so that both agree byte for byte.
std::string signedText(std::string_view call, const std::optional<std::string>& paramsText, qint64 timestamp);

// SHA-256 of the UTF-8 bytes, as 64 lower-case hexadecimal digits.
QByteArray sha256Hex(std::string_view text);

// The reason of the most recent OpenSSL failure on this thread, and clears the queue.
QString openSslError();

} // namespace lanyardo::signing
