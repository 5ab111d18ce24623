#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>

struct hb_face_t;
struct hb_font_t;

// Pieces that every embedded font needs, whole or as a subset.
namespace lanyardo::pdf {

// The FontDescriptor members read from the font's tables (flags, bounding
// box, angle, ascent, descent, cap height, stem), in thousandths of an em.
// `font` is scaled to units per em.
QByteArray fontDescriptorEntries(hb_face_t* face, hb_font_t* font);

// The PostScript name from the name table, reduced to what a PDF name may
// hold ("Font" when nothing is left).
QByteArray fontPostScriptName(hb_face_t* face);

// A ToUnicode CMap from each code (`codeBytes` bytes wide) to the text it
// shows, in blocks of at most 100 entries.
QByteArray toUnicodeCMap(const std::map<uint32_t, QString>& codeToText, int codeBytes = 2);

// Upper-case hexadecimal digits of `value`, `digits` wide.
void appendHex(QByteArray& out, uint32_t value, int digits);

} // namespace lanyardo::pdf
