/*
 * Wraps one font file in a HarfBuzz blob, face and font, and uses them to measure and shape UTF-16
 * text. fromTrueType keeps the bytes inside the object and builds a whole-font PDF program from
 * them. fromFile maps a system file and builds a subset maker from the chosen face. Both end in
 * createFont, which scales the font to its units per em so advances come back in font units. The
 * measuring methods go through the private shape helper, which guesses script and direction and
 * sets no language; shapeRun takes all three from the caller. Shaping reuses a per-thread buffer,
 * cleared before each use.
 */
#include "TextFont.h"

#include "Error.h"
#include "pdf/PdfFontProgram.h"
#include "pdf/PdfSubsetFont.h"

#include <QFile>

#include <hb.h>

namespace lanyardo {

namespace {

// One shaping buffer per thread, reused for every text.
struct ThreadBuffer {
    hb_buffer_t* buffer = hb_buffer_create();
    ~ThreadBuffer() { hb_buffer_destroy(buffer); }
};

hb_buffer_t* threadBuffer()
{
    // Built on the first call in each thread, and its destructor frees the buffer when that thread
    // ends; threads shaping at the same time never share a buffer.
    thread_local ThreadBuffer holder;
    // Clearing drops the previous text but keeps the allocation, so a caller must finish reading
    // glyph infos before its next shaping call on the same thread.
    hb_buffer_clear_contents(holder.buffer);
    return holder.buffer;
}

// Turns kern off (value 0) over the whole text.
const hb_feature_t kFeatures[] = {
    {HB_TAG('k', 'e', 'r', 'n'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
};

} // namespace

std::shared_ptr<const TextFont> TextFont::fromTrueType(QByteArray fontFile, const FallbackFonts* fallbacks)
{
    // The constructor is private, which std::make_shared cannot call.
    std::shared_ptr<TextFont> font(new TextFont);
    font->m_program = pdf::PdfFontProgram::fromTrueType(fontFile);
    // The blob below points into m_fontFile without copying it (read-only, no destroy callback),
    // so the bytes must stay in this object; the destructor body frees the blob before the member
    // is destroyed.
    font->m_fontFile = std::move(fontFile);
    font->m_blob = hb_blob_create(font->m_fontFile.constData(), unsigned(font->m_fontFile.size()),
                                  HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    font->m_face = hb_face_create(font->m_blob, 0);
    // Only fonts built from bytes get fallbacks; fromFile leaves this null.
    font->m_fallbacks = fallbacks;
    font->createFont();
    return font;
}

std::shared_ptr<const TextFont> TextFont::fromFile(const QString& path, unsigned index)
{
    std::shared_ptr<TextFont> font(new TextFont);
    // Mapped, not read: a CJK collection is tens of megabytes, of which a badge needs a few glyphs.
    font->m_blob = hb_blob_create_from_file_or_fail(QFile::encodeName(path).constData());
    // The _or_fail variant returns null instead of an empty blob when the file cannot be opened.
    if (!font->m_blob)
        throw Error(QStringLiteral("Cannot read the font file %1").arg(path));
    // Faces are counted from zero: a plain font has 1, a collection more.
    if (index >= hb_face_count(font->m_blob))
        throw Error(QStringLiteral("The font file %1 has no face %2").arg(path).arg(index));
    font->m_face = hb_face_create(font->m_blob, index);
    // Only this path sets m_subset, and m_program stays null, which shapeRun reads to leave
    // kerning at the font's defaults.
    font->m_subset = pdf::PdfSubsetFont::fromFace(font->m_face);
    font->createFont();
    return font;
}

void TextFont::createFont()
{
    // Face and font are frozen here, before any const method uses them.
    hb_face_make_immutable(m_face);
    m_font = hb_font_create(m_face);
    m_unitsPerEm = hb_face_get_upem(m_face);
    // The scale equals the units per em, so advances come back in font units: with 2048 units per
    // em, a glyph 1229 units wide reports 1229.
    hb_font_set_scale(m_font, int(m_unitsPerEm), int(m_unitsPerEm));
    hb_font_make_immutable(m_font);
}

TextFont::~TextFont()
{
    // Released in the reverse order of creation: font, face, blob.
    hb_font_destroy(m_font);
    hb_face_destroy(m_face);
    hb_blob_destroy(m_blob);
}

unsigned TextFont::unitsPerEm() const
{
    return m_unitsPerEm;
}

bool TextFont::hasGlyph(char32_t codePoint) const
{
    hb_codepoint_t glyph = 0;
    // Glyph 0 is .notdef, so a code point mapped to it counts as missing.
    return hb_font_get_nominal_glyph(m_font, codePoint, &glyph) && glyph != 0;
}

template <typename Visit> void TextFont::shape(QStringView text, Visit&& visit) const
{
    // Returns before touching the buffer, so visit never runs for an empty text.
    if (text.isEmpty())
        return;
    hb_buffer_t* buffer = threadBuffer();
    hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(text.utf16()), int(text.size()), 0, int(text.size()));
    hb_buffer_guess_segment_properties(buffer);
    // The guess takes the language of the process locale, and Inter has
    // Catalan, Moldavian and Romanian forms: the same badge would measure and
    // print differently by the desk computer's locale. The font's default
    // substitutions, the same everywhere, apply.
    hb_buffer_set_language(buffer, HB_LANGUAGE_INVALID);
    // Invisible format characters (ZWJ, soft hyphen...) take no glyph and no width.
    hb_buffer_set_flags(buffer, hb_buffer_flags_t(HB_BUFFER_FLAG_REMOVE_DEFAULT_IGNORABLES));
    // Kerning is off here for every font, unlike shapeRun.
    hb_shape(m_font, buffer, kFeatures, sizeof kFeatures / sizeof kFeatures[0]);
    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    // After shaping, info.codepoint holds a glyph id, not a character.
    for (unsigned i = 0; i < count; ++i)
        visit(infos[i]);
}

std::vector<ShapedGlyph> TextFont::shapeRun(QStringView text, qsizetype start, qsizetype length,
                                            const RunShaping& shaping) const
{
    std::vector<ShapedGlyph> out;
    if (length <= 0)
        return out;
    hb_buffer_t* buffer = threadBuffer();
    // Only text[start, start + length) is shaped; the units outside it are passed as context for
    // the shaper.
    hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(text.utf16()), int(text.size()), unsigned(start),
                        int(length));
    hb_buffer_set_direction(buffer, shaping.rightToLeft ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer, hb_script_t(shaping.script));
    // No language but where one is asked for: the process locale must not change a badge.
    hb_buffer_set_language(buffer, shaping.language.isEmpty()
                                       ? HB_LANGUAGE_INVALID
                                       : hb_language_from_string(shaping.language.constData(), -1));
    unsigned flags = HB_BUFFER_FLAG_REMOVE_DEFAULT_IGNORABLES;
    // BOT and EOT are set only where the run touches the ends of the whole text, so a run edge
    // inside the text is not shaped as a text boundary; a run covering the whole text gets both.
    if (start == 0)
        flags |= HB_BUFFER_FLAG_BOT;
    if (start + length == text.size())
        flags |= HB_BUFFER_FLAG_EOT;
    hb_buffer_set_flags(buffer, hb_buffer_flags_t(flags));
    // Inter keeps its kerning off on every path; the other fonts shape with their defaults.
    hb_shape(m_font, buffer, m_program ? kFeatures : nullptr, m_program ? 1 : 0);
    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
    out.reserve(count);
    for (unsigned i = 0; i < count; ++i)
        out.push_back({uint16_t(infos[i].codepoint), infos[i].cluster, positions[i].x_advance, positions[i].x_offset,
                       positions[i].y_offset});
    return out;
}

uint64_t TextFont::advanceUnits(QStringView text) const
{
    uint64_t total = 0;
    shape(text,
          [&](const hb_glyph_info_t& info) { total += uint64_t(hb_font_get_glyph_h_advance(m_font, info.codepoint)); });
    return total;
}

double TextFont::widthOfTextAtSize(QStringView text, double size) const
{
    // For example, 2400 units at 1000 units per em and size 10 gives 24.
    return double(advanceUnits(text)) / double(m_unitsPerEm) * size;
}

std::vector<uint16_t> TextFont::glyphs(QStringView text) const
{
    std::vector<uint16_t> out;
    // Text length is only a guess: ligatures give fewer glyphs and decompositions more.
    out.reserve(size_t(text.size()));
    shape(text, [&](const hb_glyph_info_t& info) { out.push_back(uint16_t(info.codepoint)); });
    return out;
}

std::vector<uint32_t> TextFont::clusterAdvances(QStringView text) const
{
    // One slot per UTF-16 unit, and slots where no cluster begins (such as the second unit of a
    // surrogate pair) stay 0.
    std::vector<uint32_t> out(size_t(text.size()), 0);
    shape(text, [&](const hb_glyph_info_t& info) {
        // Clusters are indices into `text`, because the whole text was added from offset 0.
        if (info.cluster < out.size())
            out[info.cluster] += uint32_t(hb_font_get_glyph_h_advance(m_font, info.codepoint));
    });
    return out;
}

} // namespace lanyardo
