#include "TextFitting.h"

#include "BadgeRules.h"

#include <algorithm>
#include <cmath>

namespace lanyardo {

namespace {

// Texts longer than this are first cut where their width clearly exceeds the
// line, so that shortening cluster by cluster stays cheap.
constexpr qsizetype kLongText = 64;

struct Measure {
    const TextFace& font;
    double size;
    double width;
    bool fits(QStringView text) const { return font.widthOfTextAtSize(text, size) <= width; }
    bool fitsWithEllipsis(QStringView text) const
    {
        QString candidate;
        candidate.reserve(text.size() + 1);
        candidate.append(text);
        candidate.append(kEllipsis);
        return fits(candidate);
    }
    // A cluster boundary beyond which no prefix of `text` can fit: where the
    // estimated prefix width passes twice the width plus four ems.
    qsizetype prefixBound(QStringView text, const std::vector<qsizetype>& bounds) const
    {
        if (text.size() <= kLongText || !(size > 0))
            return text.size();
        const std::vector<uint32_t> advances = font.clusterAdvances(text);
        const double limit = (std::max(width, 0.0) * 2 / size + 4) * font.primary().unitsPerEm();
        double total = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            total += advances[size_t(i)];
            if (total > limit)
                return *std::upper_bound(bounds.begin(), bounds.end(), i);
        }
        return text.size();
    }
    // Removes last clusters until the text followed by "…" fits or is empty.
    QString shortenWithEllipsis(QStringView text) const
    {
        const std::vector<qsizetype> bounds = graphemeBoundaries(text);
        qsizetype end = prefixBound(text, bounds);
        auto at = std::lower_bound(bounds.begin(), bounds.end(), end);
        while (end > 0 && !fitsWithEllipsis(text.left(end)))
            end = *--at;
        return text.left(end).toString() + kEllipsis;
    }
};

} // namespace

QStringList splitWords(QStringView text)
{
    QStringList words;
    qsizetype start = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool space = isJsWhiteSpace(text[i].unicode());
        if (space && start >= 0) {
            words.append(text.mid(start, i - start).toString());
            start = -1;
        } else if (!space && start < 0) {
            start = i;
        }
    }
    if (start >= 0)
        words.append(text.mid(start).toString());
    return words;
}

qsizetype countPieces(const QStringList& lines)
{
    qsizetype pieces = 0;
    for (const QString& line : lines)
        pieces += line.count(u' ') + 1;
    return pieces;
}

QStringList wrapText(const QString& text, const TextFace& font, double size, double width, int maxLines)
{
    QStringList lines;
    if (text.isEmpty() || maxLines <= 0)
        return lines;
    const Measure measure{font, size, width};
    const QStringList words = splitWords(text);
    QString current;
    bool stopped = false;
    for (const QString& word : words) {
        const QString candidate = current.isEmpty() ? word : current + u' ' + word;
        if (measure.fits(candidate)) {
            current = candidate;
            continue;
        }
        if (!current.isEmpty()) {
            lines.append(current);
            current.clear();
            if (lines.size() >= maxLines) {
                stopped = true;
                break;
            }
        }
        if (measure.fits(word)) {
            current = word;
            continue;
        }
        // Break the word between its grapheme clusters.
        QString piece;
        const std::vector<qsizetype> bounds = graphemeBoundaries(word);
        for (size_t b = 0; b + 1 < bounds.size(); ++b) {
            const qsizetype i = bounds[b], end = bounds[b + 1];
            const QStringView ch = QStringView(word).mid(i, end - i);
            QString grown = piece;
            grown.append(ch);
            if (measure.fits(grown)) {
                piece = std::move(grown);
            } else {
                if (!piece.isEmpty())
                    lines.append(piece);
                piece = ch.toString();
                if (lines.size() >= maxLines) {
                    stopped = true;
                    break;
                }
            }
        }
        if (stopped)
            break;
        current = piece;
    }
    if (!stopped && !current.isEmpty() && lines.size() < maxLines)
        lines.append(current);

    if (lines.size() == maxLines && words.size() > countPieces(lines))
        lines.last() = measure.shortenWithEllipsis(lines.last());
    return lines;
}

FittedText fitText(const QString& text, const TextFace& font, double largest, double smallest, double width,
                   int maxLines, double step)
{
    if (text.isEmpty())
        return {largest, {}};
    const QStringList words = splitWords(text);
    const QString wholeText = words.join(u' ');
    if (step > 0) {
        for (int i = 0;; ++i) {
            const double size = largest - i * step;
            if (size < smallest - 1e-9)
                break;
            QStringList lines = wrapText(text, font, size, width, maxLines);
            // The plain counting rule takes a size when fewer than maxLines lines come out or
            // when the word count equals the lines' blank-separated pieces. That
            // count also matches when the last word is broken and its tail
            // dropped ("Ångström-Mülle" for "Ångström-Müller"), which prints a
            // wrong name at the largest size. What the rule is for holds
            // instead: a size is taken only when every word stands whole in
            // the lines, nothing broken or dropped.
            if (lines.join(u' ') == wholeText)
                return {size, std::move(lines)};
        }
    }
    return {smallest, wrapText(text, font, smallest, width, maxLines)};
}

QString truncateText(const QString& text, const TextFace& font, double size, double width)
{
    if (text.isEmpty())
        return text;
    const Measure measure{font, size, width};
    if (measure.fits(text))
        return text;
    return measure.shortenWithEllipsis(text);
}

} // namespace lanyardo
