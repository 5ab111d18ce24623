#include "TextFont.h"

#include "Error.h"
#include "pdf/PdfFontProgram.h"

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
    thread_local ThreadBuffer holder;
    hb_buffer_clear_contents(holder.buffer);
    return holder.buffer;
}

const hb_feature_t kFeatures[] = {
    {HB_TAG('k', 'e', 'r', 'n'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
};

} // namespace

std::shared_ptr<const TextFont> TextFont::fromTrueType(QByteArray fontFile)
{
    std::shared_ptr<TextFont> font(new TextFont);
    font->m_program = pdf::PdfFontProgram::fromTrueType(fontFile);
    font->m_fontFile = std::move(fontFile);
    font->m_blob = hb_blob_create(font->m_fontFile.constData(), unsigned(font->m_fontFile.size()),
                                  HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    font->m_face = hb_face_create(font->m_blob, 0);
    hb_face_make_immutable(font->m_face);
    font->m_font = hb_font_create(font->m_face);
    const int upem = int(hb_face_get_upem(font->m_face));
    hb_font_set_scale(font->m_font, upem, upem);
    hb_font_make_immutable(font->m_font);
    return font;
}

TextFont::~TextFont()
{
    hb_font_destroy(m_font);
    hb_face_destroy(m_face);
    hb_blob_destroy(m_blob);
}

unsigned TextFont::unitsPerEm() const
{
    return m_program->unitsPerEm();
}

template <typename Visit> void TextFont::shape(QStringView text, Visit&& visit) const
{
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
    hb_shape(m_font, buffer, kFeatures, sizeof kFeatures / sizeof kFeatures[0]);
    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    for (unsigned i = 0; i < count; ++i)
        visit(infos[i]);
}

uint64_t TextFont::advanceUnits(QStringView text) const
{
    uint64_t total = 0;
    const pdf::PdfFontProgram& program = *m_program;
    shape(text, [&](const hb_glyph_info_t& info) { total += program.advance(info.codepoint); });
    return total;
}

double TextFont::widthOfTextAtSize(QStringView text, double size) const
{
    return double(advanceUnits(text)) / double(m_program->unitsPerEm()) * size;
}

std::vector<uint16_t> TextFont::glyphs(QStringView text) const
{
    std::vector<uint16_t> out;
    out.reserve(size_t(text.size()));
    shape(text, [&](const hb_glyph_info_t& info) { out.push_back(uint16_t(info.codepoint)); });
    return out;
}

std::vector<uint32_t> TextFont::clusterAdvances(QStringView text) const
{
    std::vector<uint32_t> out(size_t(text.size()), 0);
    const pdf::PdfFontProgram& program = *m_program;
    shape(text, [&](const hb_glyph_info_t& info) {
        if (info.cluster < out.size())
            out[info.cluster] += program.advance(info.codepoint);
    });
    return out;
}

} // namespace lanyardo
