#pragma once

#include <QString>
#include <QStringList>

#include "TextFace.h"

namespace lanyardo {

// The badge's text-fitting functions. Widths come from the shaped runs of
// the fonts in which the text is drawn (the primary font and the fallbacks
// that draw what it lacks); a text fits in a width when its width is at most
// that. A text is broken and shortened only between grapheme clusters (a
// letter with its marks, an emoji sequence, a flag stay whole); a word is a
// maximal run of characters that are not (JavaScript) white space.

QStringList splitWords(QStringView text);

// Number of blank-separated pieces of the lines together.
qsizetype countPieces(const QStringList& lines);

QStringList wrapText(const QString& text, const TextFace& font, double size, double width, int maxLines);

// fitText tries the sizes largest, largest - step, ... down to smallest and
// takes the first at which every word stands whole in at most maxLines lines;
// otherwise the smallest size with its wrapped (possibly cut) lines. (A plain
// piece-counting rule would also take a size at which the last word is broken
// and its tail dropped; see TextFitting.cpp.)
struct FittedText {
    double size = 0;
    QStringList lines;
};

FittedText fitText(const QString& text, const TextFace& font, double largest, double smallest, double width,
                   int maxLines, double step = 0.5);

QString truncateText(const QString& text, const TextFace& font, double size, double width);

inline double centerOffset(double total, double inner)
{
    return (total - inner) / 2;
}

inline constexpr QChar kEllipsis{0x2026};

} // namespace lanyardo
