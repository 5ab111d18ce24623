#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QString>

#include <string_view>

namespace lanyardo {

// The deepest nesting of arrays and objects taken from JSON that comes from
// outside the program. The parsers cope with more, but copying, comparing,
// dumping and converting a parsed value recurse once per level: a small
// document nested many thousands of levels deep would overflow the stack.
inline constexpr int kMaxJsonDepth = 64;

// Text that a peer supplies (an error answer, a message in a response body) is
// cut to this many characters before it reaches a message or a log line.
inline constexpr qsizetype kMaxPeerTextChars = 300;

// The offset of the first "[" or "{" that opens a level deeper than
// `maxDepth`, or -1 when there is none. Brackets inside strings do not count.
// One pass over the bytes, no allocation; it judges nothing but the nesting,
// so text that passes may still be invalid JSON.
qsizetype jsonNestingExceededAt(std::string_view text, int maxDepth = kMaxJsonDepth);

inline bool jsonNestingWithin(std::string_view text, int maxDepth = kMaxJsonDepth)
{
    return jsonNestingExceededAt(text, maxDepth) < 0;
}

inline bool jsonNestingWithin(const QByteArray& text, int maxDepth = kMaxJsonDepth)
{
    return jsonNestingWithin(std::string_view(text.constData(), size_t(text.size())), maxDepth);
}

// QJsonDocument::fromJson behind the depth guard: text nested too deeply gives
// a null document and the error DeepNesting at the offending bracket.
QJsonDocument boundedJsonDocument(const QByteArray& text, QJsonParseError* error = nullptr);

// `text` when it is short enough, otherwise its first `maxChars` characters
// followed by an ellipsis.
QString boundedPeerText(const QString& text, qsizetype maxChars = kMaxPeerTextChars);

} // namespace lanyardo
