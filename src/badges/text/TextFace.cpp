/*
 * Turns one line of text into glyph runs and measures it, using the primary font alone when it
 * draws every character and per-cluster fonts otherwise. shape is the core: it splits the text
 * into grapheme clusters with a per-thread ICU break iterator and gives each a font, trying the
 * emoji font, then the primary, then the fallback list. Clusters with no script of their own take
 * a neighbour's font and script. It then gets ICU bidi levels, merges clusters into runs of one
 * font, script and level, shapes each run and puts the runs in visual order. widthOfTextAtSize and
 * clusterAdvances take the same primaryDrawsAll shortcut as shape, so a covered text is measured
 * by the primary font alone.
 */
#include "TextFace.h"

#include <hb.h>
#include <unicode/ubidi.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <memory>

namespace lanyardo {

namespace {

// One character break iterator per thread, given each text in turn.
UBreakIterator* characterBreaks()
{
    // Closes the iterator when the thread ends; the iterator is null when ICU could not open it,
    // and callers then fall back to code-point boundaries.
    struct Holder {
        UBreakIterator* iterator = nullptr;
        Holder()
        {
            UErrorCode status = U_ZERO_ERROR;
            iterator = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
            if (U_FAILURE(status))
                iterator = nullptr;
        }
        ~Holder() { ubrk_close(iterator); }
    };
    // One per thread because the iterator keeps the text it was given, so threads sharing one
    // would overwrite each other's text.
    thread_local Holder holder;
    return holder.iterator;
}

// The code points of text[start, end); a lone surrogate reads as U+FFFD.
std::vector<char32_t> codePoints(QStringView text, qsizetype start, qsizetype end)
{
    std::vector<char32_t> out;
    for (qsizetype i = start; i < end; ++i) {
        const char16_t u = text[i].unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < end && QChar::isLowSurrogate(text[i + 1].unicode())) {
            out.push_back(QChar::surrogateToUcs4(u, text[i + 1].unicode()));
            ++i;
        } else {
            // An unpaired surrogate becomes U+FFFD, so no code point outside the Unicode range
            // reaches the fonts or ICU.
            out.push_back(QChar::isSurrogate(u) ? 0xFFFD : u);
        }
    }
    return out;
}

bool ignorable(char32_t c)
{
    return u_hasBinaryProperty(UChar32(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

// A cluster shown as an emoji picture: a character of emoji presentation, or
// one asked for with U+FE0F, a keycap, a skin tone or a ZWJ sequence, a flag.
bool emojiCluster(const std::vector<char32_t>& cluster)
{
    const UChar32 base = UChar32(cluster.front());
    // A regional indicator starts a flag pair and always counts as emoji.
    if (u_hasBinaryProperty(base, UCHAR_REGIONAL_INDICATOR))
        return true;
    const bool emoji = u_hasBinaryProperty(base, UCHAR_EMOJI) || u_hasBinaryProperty(base, UCHAR_EXTENDED_PICTOGRAPHIC);
    for (size_t i = 1; i < cluster.size(); ++i) {
        const UChar32 c = UChar32(cluster[i]);
        // The first selector or joiner decides: U+FE0E asks for text presentation, while U+FE0F, a
        // keycap, a ZWJ or a skin tone asks for a picture, which only an emoji or pictographic
        // base can give.
        if (c == 0xFE0E)
            return false;
        if (c == 0xFE0F || c == 0x20E3 || c == 0x200D || u_hasBinaryProperty(c, UCHAR_EMOJI_MODIFIER))
            return emoji;
    }
    // With no such mark, the base's default decides; for example U+263A alone stays text, while
    // U+263A U+FE0F takes the emoji path.
    return u_hasBinaryProperty(base, UCHAR_EMOJI_PRESENTATION);
}

bool cjkScript(int script)
{
    return script == USCRIPT_HAN || script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA ||
           script == USCRIPT_HANGUL || script == USCRIPT_BOPOMOFO;
}

bool covers(const TextFont& font, const std::vector<char32_t>& cluster)
{
    // Default-ignorable code points such as ZWJ or variation selectors need no glyph, so a font
    // lacking them still covers the cluster.
    return std::all_of(cluster.begin(), cluster.end(), [&](char32_t c) { return font.hasGlyph(c) || ignorable(c); });
}

struct Cluster {
    qsizetype start = 0;
    qsizetype end = 0;
    std::vector<char32_t> codePoints;
    const TextFont* font = nullptr;
    int script = USCRIPT_COMMON;
    bool shared = false; // of no script of its own: goes with its neighbours
};

} // namespace

std::vector<qsizetype> graphemeBoundaries(QStringView text)
{
    std::vector<qsizetype> out;
    UBreakIterator* breaks = characterBreaks();
    UErrorCode status = U_ZERO_ERROR;
    if (breaks)
        ubrk_setText(breaks, reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()), &status);
    // Empty text gives just [0] on both paths, so no cluster is built.
    if (!breaks || U_FAILURE(status)) {
        // Without ICU's rules: whole code points.
        for (qsizetype i = 0; i < text.size(); ++i) {
            // Starts a boundary at every unit except the low half of a surrogate pair; for example
            // "a😀" gives 0, 1, 3.
            if (!(QChar::isLowSurrogate(text[i].unicode()) && i > 0 && QChar::isHighSurrogate(text[i - 1].unicode())))
                out.push_back(i);
        }
        out.push_back(text.size());
        return out;
    }
    for (int32_t at = ubrk_first(breaks); at != UBRK_DONE; at = ubrk_next(breaks))
        out.push_back(at);
    // Detaches the text so the thread's iterator holds no pointer into a view that may not outlive
    // this call.
    ubrk_setText(breaks, nullptr, 0, &status);
    return out;
}

double ShapedLine::width(double size) const
{
    double total = 0;
    for (const GlyphRun& run : runs)
        total += double(run.advance) / double(run.font->unitsPerEm()) * size;
    return total;
}

TextFace::TextFace(const TextFont& primary)
    : TextFace(primary, primary.fallbacks(), HanVariant::Auto)
{
}

TextFace::TextFace(const TextFont& primary, const FallbackFonts* fallbacks, HanVariant han)
    : m_primary(&primary)
    , m_fallbacks(fallbacks)
    , m_han(han)
{
}

bool TextFace::primaryDrawsAll(QStringView text) const
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        char32_t c = u;
        // A valid pair is read as one code point; a lone surrogate is checked as itself.
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode()))
            c = QChar::surrogateToUcs4(u, text[++i].unicode());
        // U+FE0F asks for an emoji picture, which the emoji font draws.
        if (c == 0xFE0F || !(m_primary->hasGlyph(c) || ignorable(c)))
            return false;
    }
    return true;
}

ShapedLine TextFace::shape(QStringView text) const
{
    ShapedLine line;
    if (text.isEmpty())
        return line;
    // Without fallbacks the primary font shapes the whole text in one pass; the glyphs carry only
    // their IDs and the width comes from the font's own advance table.
    if (!m_fallbacks || primaryDrawsAll(text)) {
        line.simple = true;
        GlyphRun run;
        run.font = m_primary;
        run.length = text.size();
        for (const uint16_t glyph : m_primary->glyphs(text))
            run.glyphs.push_back({glyph, 0, 0, 0, 0});
        run.advance = int64_t(m_primary->advanceUnits(text));
        line.runs.push_back(std::move(run));
        return line;
    }

    // 1. Grapheme clusters, each with the font that draws it.
    const std::vector<qsizetype> bounds = graphemeBoundaries(text);
    // Auto asks the text itself, so kana, hangul or bopomofo anywhere in the line sets the Han
    // variant for the whole line.
    const HanVariant han = m_han == HanVariant::Auto ? hanVariantOfText(text) : m_han;
    std::vector<Cluster> clusters;
    for (size_t i = 0; i + 1 < bounds.size(); ++i) {
        Cluster cluster;
        cluster.start = bounds[i];
        cluster.end = bounds[i + 1];
        cluster.codePoints = codePoints(text, cluster.start, cluster.end);
        UErrorCode status = U_ZERO_ERROR;
        cluster.script = uscript_getScript(UChar32(cluster.codePoints.front()), &status);
        const bool emoji = emojiCluster(cluster.codePoints);
        // Emoji clusters are never shared, even when their script is Common, so they keep their
        // own font instead of borrowing one.
        cluster.shared = !emoji && (cluster.script == USCRIPT_COMMON || cluster.script == USCRIPT_INHERITED);
        if (emoji)
            cluster.font = m_fallbacks->emojiFontFor(cluster.codePoints.front());
        // An emoji cluster whose emoji font is missing or lacks it comes here too, like any
        // cluster of a script.
        if (!cluster.font && !cluster.shared) {
            cluster.font = covers(*m_primary, cluster.codePoints)
                               ? m_primary
                               : m_fallbacks->fontFor(cluster.codePoints, cluster.script, han);
            if (!cluster.font)
                cluster.font = m_primary; // no font has it: an empty box, as before
        }
        clusters.push_back(std::move(cluster));
    }
    // Shared characters: the font and script before them, else after them.
    for (size_t i = 0; i < clusters.size(); ++i) {
        Cluster& cluster = clusters[i];
        if (cluster.font)
            continue;
        // Clusters are filled in order, so the cluster before already has a font even when it was
        // shared; the one after is the next that got a font in the first pass.
        const Cluster* before = i > 0 ? &clusters[i - 1] : nullptr;
        const Cluster* after = nullptr;
        for (size_t j = i + 1; j < clusters.size() && !after; ++j) {
            if (clusters[j].font)
                after = &clusters[j];
        }
        // The font before is tried first, so a space between Latin and Arabic text stays with the
        // Latin run when that font has it.
        for (const Cluster* neighbour : {before, after}) {
            if (!cluster.font && neighbour && covers(*neighbour->font, cluster.codePoints))
                cluster.font = neighbour->font;
        }
        if (!cluster.font)
            cluster.font = covers(*m_primary, cluster.codePoints)
                               ? m_primary
                               : m_fallbacks->fontFor(cluster.codePoints, cluster.script, han);
        if (!cluster.font)
            cluster.font = m_primary;
        // Taking the neighbour's script as well keeps the cluster from splitting a run; with no
        // neighbour at all the line is only shared characters and keeps its own script.
        if (before)
            cluster.script = before->script;
        else if (after)
            cluster.script = after->script;
    }

    // 2. Embedding levels of the line as one paragraph.
    std::vector<UBiDiLevel> levels(size_t(text.size()), 0);
    {
        // If ICU fails at any step, the levels stay 0 and the whole line is drawn left to right.
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UBiDi, decltype(&ubidi_close)> bidi(ubidi_openSized(int32_t(text.size()), 0, &status),
                                                            &ubidi_close);
        if (U_SUCCESS(status))
            ubidi_setPara(bidi.get(), reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()),
                          UBIDI_DEFAULT_LTR, nullptr, &status);
        const UBiDiLevel* computed = U_SUCCESS(status) ? ubidi_getLevels(bidi.get(), &status) : nullptr;
        if (computed && U_SUCCESS(status))
            levels.assign(computed, computed + text.size());
    }

    // 3. Runs of one font, script and level, in logical order.
    std::vector<GlyphRun> logical;
    std::vector<UBiDiLevel> runLevels;
    std::vector<int> runScripts;
    for (const Cluster& cluster : clusters) {
        // Clusters never split a code point, so the level at a cluster's first unit stands for the
        // whole cluster.
        const UBiDiLevel level = levels[size_t(cluster.start)];
        if (!logical.empty() && logical.back().font == cluster.font && runScripts.back() == cluster.script &&
            runLevels.back() == level) {
            // Extends the run to cover this cluster; its start stays at the run's first cluster.
            logical.back().length = cluster.end - logical.back().start;
            continue;
        }
        GlyphRun run;
        run.font = cluster.font;
        run.rightToLeft = level & 1;
        run.start = cluster.start;
        run.length = cluster.end - cluster.start;
        logical.push_back(std::move(run));
        runLevels.push_back(level);
        runScripts.push_back(cluster.script);
    }

    // 4. Each run shaped in its script and direction, with the line as context.
    for (size_t i = 0; i < logical.size(); ++i) {
        GlyphRun& run = logical[i];
        RunShaping shaping;
        const char* code = uscript_getShortName(UScriptCode(runScripts[i]));
        // ICU's short names, such as "Arab", are ISO 15924 codes HarfBuzz reads; a code with no
        // name is shaped as Common ("Zyyy").
        shaping.script = hb_script_from_string(code ? code : "Zyyy", -1);
        shaping.rightToLeft = run.rightToLeft;
        // Only CJK runs get a language, so the font picks the Japanese, Korean or Chinese forms of
        // shared Han characters.
        if (cjkScript(runScripts[i]))
            shaping.language = hanLanguageTag(han);
        // The whole text goes in with the run's range, so shaping can see the characters on either
        // side.
        run.glyphs = run.font->shapeRun(text, run.start, run.length, shaping);
        for (const ShapedGlyph& glyph : run.glyphs)
            run.advance += glyph.advance;
    }

    // 5. Left to right as the bidirectional algorithm orders them.
    std::vector<int32_t> visual(logical.size());
    // reorderVisual maps each visual position to a logical run index, so visual[0] is the leftmost
    // run.
    ubidi_reorderVisual(runLevels.data(), int32_t(runLevels.size()), visual.data());
    for (const int32_t index : visual)
        line.runs.push_back(std::move(logical[size_t(index)]));
    return line;
}

double TextFace::widthOfTextAtSize(QStringView text, double size) const
{
    // Same test as in shape, so a covered text gets the primary font's width exactly as a simple
    // line would.
    if (!m_fallbacks || primaryDrawsAll(text))
        return m_primary->widthOfTextAtSize(text, size);
    return shape(text).width(size);
}

std::vector<uint32_t> TextFace::clusterAdvances(QStringView text) const
{
    if (!m_fallbacks || primaryDrawsAll(text))
        return m_primary->clusterAdvances(text);
    std::vector<uint32_t> out(size_t(text.size()), 0);
    const double unit = m_primary->unitsPerEm();
    for (const GlyphRun& run : shape(text).runs) {
        // Converts each run's units to the primary font's; for example an advance of 500 in a
        // 1000-unit font adds 1024 when the primary has 2048.
        const double scale = unit / run.font->unitsPerEm();
        for (const ShapedGlyph& glyph : run.glyphs) {
            // Glyphs with no positive advance or a cluster index past the text are skipped, and
            // fractions are dropped on conversion.
            if (glyph.cluster < out.size() && glyph.advance > 0)
                out[glyph.cluster] += uint32_t(glyph.advance * scale);
        }
    }
    return out;
}

} // namespace lanyardo
