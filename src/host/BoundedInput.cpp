#include "BoundedInput.h"

namespace lanyardo {

qsizetype jsonNestingExceededAt(std::string_view text, int maxDepth)
{
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i; // the escaped character, a quote included, is part of the string
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > maxDepth)
                return qsizetype(i);
            break;
        case ']':
        case '}':
            // A stray closing bracket is the parser's to refuse; it must not
            // buy room for deeper nesting further on.
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return -1;
}

QJsonDocument boundedJsonDocument(const QByteArray& text, QJsonParseError* error)
{
    const qsizetype tooDeep = jsonNestingExceededAt(std::string_view(text.constData(), size_t(text.size())));
    if (tooDeep >= 0) {
        if (error) {
            error->error = QJsonParseError::DeepNesting;
            error->offset = int(tooDeep);
        }
        return {};
    }
    return QJsonDocument::fromJson(text, error);
}

QString boundedPeerText(const QString& text, qsizetype maxChars)
{
    if (text.size() <= maxChars)
        return text;
    qsizetype cut = maxChars;
    // Never split a surrogate pair.
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QStringLiteral("…");
}

} // namespace lanyardo
