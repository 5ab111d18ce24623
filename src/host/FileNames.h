#pragma once

#include <QString>

namespace lanyardo {

// The longest file name the program proposes, in UTF-8 bytes: below the 255
// that common file systems take, with room for a copy number a desktop adds.
inline constexpr qsizetype kMaxFileNameBytes = 200;

// A file name made of outside text (an event's name) that every common file
// system takes as one name in the folder it is saved to: characters that a
// file system refuses or reads as a path, control characters (C0, DEL, C1),
// bidirectional controls (which can make "exe.pdf" look like "pdf.exe") and
// stray surrogates become "-"; blanks are folded; no leading dot or dash, no
// trailing dot or blank; a name that Windows reserves for a device (CON,
// NUL, COM1, ...) gets a "_". The stem is cut on whole grapheme clusters so
// that the name with `suffix` fits `maxBytes` in UTF-8. `fallback` (with the
// suffix) when nothing is left.
QString safeFileName(const QString& wanted, const QString& suffix, const QString& fallback,
                     qsizetype maxBytes = kMaxFileNameBytes);

// `path` with "." and `suffix` added when its file name has no suffix of its own.
QString withDefaultSuffix(const QString& path, const QString& suffix);

} // namespace lanyardo
