/*
 * Builds a file name from outside text in stages: replaceUnsafe turns dangerous characters and
 * broken surrogates into "-", simplified folds blanks, then fit trims the ends, cuts to the byte
 * budget on grapheme boundaries and trims again; a Windows device name then gets "_" before its
 * first dot. withDefaultSuffix separately adds a suffix to a chosen path that lacks one.
 */
#include "FileNames.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace lanyardo {

namespace {

bool unsafeCharacter(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f)                  // C0, DEL, C1
           || c == 0x061c || c == 0x200e || c == 0x200f          // bidirectional marks
           || (c >= 0x202a && c <= 0x202e)                       // embeddings and overrides
           || (c >= 0x2066 && c <= 0x2069)                       // isolates
           || QStringView(u"/\\:*?\"<>|").contains(QChar(c));
}

// Every character that is unsafe, and every surrogate without its other half, as "-".
QString replaceUnsafe(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A valid pair is copied whole and `i` moves past its low half, so only unpaired halves
        // reach the check below.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out.append(c).append(text.at(++i));
        } else if (c.isSurrogate() || unsafeCharacter(c.unicode())) {
            out.append(u'-');
        } else {
            out.append(c);
        }
    }
    return out;
}

// The longest start of `text` made of whole grapheme clusters that fits `maxBytes` in UTF-8.
QString cutToBytes(const QString& text, qsizetype maxBytes)
{
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    qsizetype bytes = 0;
    // Bytes are counted per cluster, so a flag of two regional indicators (8 bytes) is kept or
    // dropped whole: with a budget of 5, "ab🇩🇪" keeps "ab".
    for (qsizetype next = graphemes.toNextBoundary(); next > 0; next = graphemes.toNextBoundary()) {
        bytes += QStringView(text).mid(end, next - end).toUtf8().size();
        if (bytes > maxBytes)
            break;
        end = next;
    }
    return text.left(end);
}

void trimEnds(QString& name)
{
    // A leading dot would hide the file; trailing dots and blanks vanish on some systems.
    while (name.startsWith(u'.') || name.startsWith(u'-') || name.startsWith(u' '))
        name.remove(0, 1);
    while (name.endsWith(u'.') || name.endsWith(u' '))
        name.chop(1);
}

bool reservedOnWindows(const QString& name)
{
    // Matches a device name with or without an extension, in any case, such as "nul" or
    // "Com1.txt", but not "CONSOLE".
    static const QRegularExpression reserved(QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\\..*)?$"),
                                             QRegularExpression::CaseInsensitiveOption);
    return reserved.match(name).hasMatch();
}

} // namespace

QString safeFileName(const QString& wanted, const QString& suffix, const QString& fallback, qsizetype maxBytes)
{
    // With the default 200 bytes and ".pdf", the stem may take 196 bytes.
    const qsizetype stemBytes = maxBytes - suffix.toUtf8().size();
    auto fit = [stemBytes](QString name) {
        trimEnds(name);
        name = cutToBytes(name, stemBytes);
        // Cutting can expose a trailing dot or blank, as "a. b" cut to "a." shows, so the ends are
        // trimmed again.
        trimEnds(name);
        return name;
    };
    QString name = fit(replaceUnsafe(wanted).simplified());
    if (name.isEmpty())
        return fallback + suffix;
    if (reservedOnWindows(name)) {
        const qsizetype dot = name.indexOf(u'.');
        // "CON.txt" becomes "CON_.txt" and "nul" becomes "nul_"; fit runs again because the added
        // byte may pass the budget.
        name = fit(name.insert(dot < 0 ? name.size() : dot, u'_'));
    }
    return name + suffix;
}

QString withDefaultSuffix(const QString& path, const QString& suffix)
{
    // "report" becomes "report.pdf", while "report.v2" counts as having a suffix and is returned
    // unchanged.
    if (suffix.isEmpty() || !QFileInfo(path).suffix().isEmpty())
        return path;
    return path + u'.' + suffix;
}

} // namespace lanyardo
