/*
 * Maps language tags and text to a Han variant and lists the fallback faces in priority order.
 * Faces are found through fontconfig and opened lazily, at most once per FallbackFonts object,
 * with the result cached per face. fontFor chooses a face by the character's script and the
 * resolved Han variant in two passes over that list. emojiFontFor looks only at the face flagged
 * as emoji. regularFallbacks and boldFallbacks hold one process-wide instance per weight.
 */
#include "FallbackFonts.h"

#include "BadgeLog.h"
#include "Error.h"

#include <fontconfig/fontconfig.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>

namespace lanyardo {

namespace {

// True when the tag is the subtag itself or starts with it followed by '-' or '_', ignoring case.
// For example, "zh-TW" and "zh_tw" match "zh", but "zht" does not.
bool startsWithSubtag(QStringView language, QStringView subtag)
{
    return language.compare(subtag, Qt::CaseInsensitive) == 0 ||
           (language.size() > subtag.size() && language.left(subtag.size()).compare(subtag, Qt::CaseInsensitive) == 0 &&
            (language[subtag.size()] == u'-' || language[subtag.size()] == u'_'));
}

} // namespace

HanVariant hanVariantForLanguage(QStringView language)
{
    // Normalises the tag to hyphens and lower case so the split parts compare as "hant", "tw" and
    // so on. For example, " zh_Hant_TW " becomes "zh-hant-tw", whose parts {zh, hant, tw} give
    // TraditionalChinese.
    const QString tag = language.trimmed().toString().replace(u'_', u'-').toLower();
    if (startsWithSubtag(tag, u"ja"))
        return HanVariant::Japanese;
    if (startsWithSubtag(tag, u"ko"))
        return HanVariant::Korean;
    // Any tag that is not Japanese, Korean or a Chinese form (zh, yue, cmn) leaves the choice to
    // the text.
    if (!startsWithSubtag(tag, u"zh") && !startsWithSubtag(tag, u"yue") && !startsWithSubtag(tag, u"cmn"))
        return HanVariant::Auto;
    const QStringList parts = tag.split(u'-');
    // Checked before the traditional markers, so "zh-hant-hk" gives HongKong; Cantonese ("yue")
    // does too, whatever its region.
    if (parts.contains(u"hk") || parts.contains(u"mo") || startsWithSubtag(tag, u"yue"))
        return HanVariant::HongKong;
    if (parts.contains(u"hant") || parts.contains(u"tw"))
        return HanVariant::TraditionalChinese;
    // Chinese with no region or script marker, such as "zh" or "zh-cn", falls here.
    return HanVariant::SimplifiedChinese;
}

HanVariant hanVariantOfText(QStringView text)
{
    // Returns at the first kana, Hangul or Bopomofo code point. Han characters alone never decide,
    // so text made only of Han characters gives Auto.
    for (const char32_t c : text.toUcs4()) {
        UErrorCode status = U_ZERO_ERROR;
        const UScriptCode script = uscript_getScript(UChar32(c), &status);
        if (script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA)
            return HanVariant::Japanese;
        if (script == USCRIPT_HANGUL)
            return HanVariant::Korean;
        if (script == USCRIPT_BOPOMOFO)
            return HanVariant::TraditionalChinese;
    }
    return HanVariant::Auto;
}

HanVariant resolvedHanVariant(HanVariant variant)
{
    // Auto is treated as Simplified Chinese wherever a concrete variant is needed.
    return variant == HanVariant::Auto ? HanVariant::SimplifiedChinese : variant;
}

QByteArray hanLanguageTag(HanVariant variant)
{
    // Because the variant is resolved first, Auto never reaches the switch; the default case is
    // Simplified Chinese.
    switch (resolvedHanVariant(variant)) {
    case HanVariant::Japanese:
        return "ja";
    case HanVariant::Korean:
        return "ko";
    case HanVariant::TraditionalChinese:
        return "zh-Hant";
    case HanVariant::HongKong:
        return "zh-HK";
    default:
        return "zh-Hans";
    }
}

// The order of this list is the priority order that fontFor scans, and its indices are the slot
// indices of FallbackFonts. Faces with no scripts serve no particular script and are tried only in
// fontFor's general pass. The five CJK faces share one script list and differ only in their Han
// variant.
const std::vector<FallbackFace>& fallbackFaces()
{
    static const QString core = QStringLiteral("fonts-noto-core");
    static const QString cjk = QStringLiteral("fonts-noto-cjk");
    static const std::vector<int> cjkScripts{USCRIPT_HAN, USCRIPT_HIRAGANA, USCRIPT_KATAKANA, USCRIPT_HANGUL,
                                             USCRIPT_BOPOMOFO};
    auto face = [](const char* family, const QString& package, std::vector<int> scripts) {
        return FallbackFace{QString::fromLatin1(family), package, std::move(scripts)};
    };
    auto cjkFace = [&](const char* family, HanVariant han) {
        FallbackFace entry = face(family, cjk, cjkScripts);
        entry.han = han;
        return entry;
    };
    // Built once, on the first call, and shared by every caller afterwards.
    static const std::vector<FallbackFace> faces = [&] {
        std::vector<FallbackFace> list{
            face("Noto Sans", core, {}),
            face("Noto Sans Arabic", core, {USCRIPT_ARABIC}),
            face("Noto Sans Hebrew", core, {USCRIPT_HEBREW}),
            face("Noto Sans Devanagari", core, {USCRIPT_DEVANAGARI}),
            face("Noto Sans Bengali", core, {USCRIPT_BENGALI}),
            face("Noto Sans Gurmukhi", core, {USCRIPT_GURMUKHI}),
            face("Noto Sans Gujarati", core, {USCRIPT_GUJARATI}),
            face("Noto Sans Oriya", core, {USCRIPT_ORIYA}),
            face("Noto Sans Tamil", core, {USCRIPT_TAMIL}),
            face("Noto Sans Telugu", core, {USCRIPT_TELUGU}),
            face("Noto Sans Kannada", core, {USCRIPT_KANNADA}),
            face("Noto Sans Malayalam", core, {USCRIPT_MALAYALAM}),
            face("Noto Sans Sinhala", core, {USCRIPT_SINHALA}),
            face("Noto Sans Thai", core, {USCRIPT_THAI}),
            face("Noto Sans Lao", core, {USCRIPT_LAO}),
            face("Noto Sans Khmer", core, {USCRIPT_KHMER}),
            face("Noto Sans Myanmar", core, {USCRIPT_MYANMAR}),
            face("Noto Serif Tibetan", core, {USCRIPT_TIBETAN}),
            face("Noto Sans Georgian", core, {USCRIPT_GEORGIAN}),
            face("Noto Sans Armenian", core, {USCRIPT_ARMENIAN}),
            face("Noto Sans Ethiopic", core, {USCRIPT_ETHIOPIC}),
            face("Noto Sans Syriac", core, {USCRIPT_SYRIAC}),
            face("Noto Sans Thaana", core, {USCRIPT_THAANA}),
            face("Noto Sans NKo", core, {USCRIPT_NKO}),
            face("Noto Sans Tifinagh", core, {USCRIPT_TIFINAGH}),
            face("Noto Sans Mongolian", core, {USCRIPT_MONGOLIAN}),
            face("Noto Sans Yi", core, {USCRIPT_YI}),
            face("Noto Sans Cherokee", core, {USCRIPT_CHEROKEE}),
            face("Noto Sans Canadian Aboriginal", core, {USCRIPT_CANADIAN_ABORIGINAL}),
            face("Noto Sans Javanese", core, {USCRIPT_JAVANESE}),
            face("Noto Sans Ol Chiki", core, {USCRIPT_OL_CHIKI}),
            face("Noto Sans Adlam", core, {USCRIPT_ADLAM}),
            cjkFace("Noto Sans CJK SC", HanVariant::SimplifiedChinese),
            cjkFace("Noto Sans CJK TC", HanVariant::TraditionalChinese),
            cjkFace("Noto Sans CJK HK", HanVariant::HongKong),
            cjkFace("Noto Sans CJK JP", HanVariant::Japanese),
            cjkFace("Noto Sans CJK KR", HanVariant::Korean),
            face("Noto Sans Symbols", core, {}),
            face("Noto Sans Symbols2", core, {}),
            face("Noto Sans Math", core, {}),
        };
        // The emoji face is appended last and flagged. emojiFontFor finds it by this flag, and
        // because its script list is empty, fontFor also tries it in the general pass.
        FallbackFace emoji = face("Noto Color Emoji", QStringLiteral("fonts-noto-color-emoji"), {});
        emoji.emoji = true;
        list.push_back(emoji);
        return list;
    }();
    return faces;
}

FontLocator systemFontLocator()
{
    // fontconfig returns its closest font even for a family it lacks, so a location is returned
    // only when one of the match's family names equals the requested family, ignoring case. A
    // substitute therefore counts as not found.
    return [](const QString& family, bool bold) -> std::optional<FontLocation> {
        // One query at a time: fontconfig's configuration is loaded on the first.
        static std::mutex mutex;
        std::lock_guard lock(mutex);
        const QByteArray name = family.toUtf8();
        // The pattern asks for the family at regular or bold weight with an upright slant. The
        // configuration and default substitutions fill in the remaining properties before
        // matching.
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.constData()));
        FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(nullptr, pattern, &result);
        FcPatternDestroy(pattern);
        if (!match)
            return std::nullopt;
        std::optional<FontLocation> location;
        bool sameFamily = false;
        FcChar8* value = nullptr;
        // A font can carry several family names; each index is read until fontconfig reports no
        // more values.
        for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &value) == FcResultMatch; ++i) {
            if (QString::fromUtf8(reinterpret_cast<const char*>(value)).compare(family, Qt::CaseInsensitive) == 0)
                sameFamily = true;
        }
        FcChar8* file = nullptr;
        int index = 0;
        if (sameFamily && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
            // Face index inside a collection file; it stays 0 when the match has none.
            FcPatternGetInteger(match, FC_INDEX, 0, &index);
            location = FontLocation{QString::fromUtf8(reinterpret_cast<const char*>(file)), unsigned(index)};
        }
        // Destroyed only after the file path has been copied into a QString, since the strings
        // read from the match point into it.
        FcPatternDestroy(match);
        return location;
    };
}

// The once_flag makes each face open at most once, even across threads. The font stays null when
// the face was not found or could not be loaded.
struct FallbackFonts::Slot {
    std::once_flag opened;
    std::shared_ptr<const TextFont> font;
};

FallbackFonts::FallbackFonts(bool bold, FontLocator locator)
    : m_bold(bold)
    , m_locator(std::move(locator))
{
    // One slot per face, at the same index as in fallbackFaces. The slots are held by unique_ptr
    // because a once_flag can be neither moved nor copied.
    for (size_t i = 0; i < fallbackFaces().size(); ++i)
        m_slots.push_back(std::make_unique<Slot>());
}

FallbackFonts::~FallbackFonts() = default;

const TextFont* FallbackFonts::font(size_t entry) const
{
    if (entry >= m_slots.size())
        return nullptr;
    Slot& slot = *m_slots[entry];
    // A missing or unusable face is logged once and cached as null; later calls return null
    // without retrying.
    std::call_once(slot.opened, [&] {
        const FallbackFace& face = fallbackFaces()[entry];
        const std::optional<FontLocation> location = m_locator(face.family, m_bold);
        if (!location) {
            qCWarning(lcBadges).noquote()
                << QStringLiteral("Badge font not found: %1 (Debian package %2); the characters it draws print as "
                                  "empty boxes")
                       .arg(face.family, face.package);
            return;
        }
        try {
            slot.font = TextFont::fromFile(location->path, location->index);
        } catch (const Error& error) {
            qCWarning(lcBadges).noquote()
                << QStringLiteral("Badge font %1 cannot be used: %2").arg(face.family, error.message());
        }
    });
    return slot.font.get();
}

const TextFont* FallbackFonts::emojiFontFor(char32_t codePoint) const
{
    // Only the first face flagged as emoji is considered. The result is null when that font could
    // not be opened or lacks the code point.
    const auto& faces = fallbackFaces();
    for (size_t i = 0; i < faces.size(); ++i) {
        if (faces[i].emoji) {
            const TextFont* emoji = font(i);
            return emoji && emoji->hasGlyph(codePoint) ? emoji : nullptr;
        }
    }
    return nullptr;
}

// The first code point decides which faces qualify, and the font must have its glyph. The
// remaining code points only decide between a font that draws all of them and one that draws the
// first alone.
const TextFont* FallbackFonts::fontFor(const std::vector<char32_t>& codePoints, int script, HanVariant han) const
{
    if (codePoints.empty())
        return nullptr;
    const auto& faces = fallbackFaces();
    const HanVariant variant = resolvedHanVariant(han);
    // The scripts whose fonts come first: the character's own, or for a
    // character shared by scripts (Common, Inherited) those it is used with.
    std::vector<int> scripts;
    // For a character shared by scripts, its script extensions are used instead, without Common
    // and Inherited. If none remain, no face passes the first pass and only the general faces are
    // tried.
    if (script == USCRIPT_COMMON || script == USCRIPT_INHERITED || script == USCRIPT_INVALID_CODE) {
        UErrorCode status = U_ZERO_ERROR;
        UScriptCode extensions[16];
        const int count = uscript_getScriptExtensions(UChar32(codePoints.front()), extensions, 16, &status);
        for (int i = 0; U_SUCCESS(status) && i < count; ++i) {
            if (extensions[i] != USCRIPT_COMMON && extensions[i] != USCRIPT_INHERITED)
                scripts.push_back(extensions[i]);
        }
    } else {
        scripts.push_back(script);
    }
    // A CJK face of a different Han variant never serves. Any other face serves when it lists one
    // of the wanted scripts.
    auto serves = [&](const FallbackFace& face) {
        if (face.han != HanVariant::Auto && face.han != variant)
            return false;
        return std::any_of(scripts.begin(), scripts.end(), [&](int s) {
            return std::find(face.scripts.begin(), face.scripts.end(), s) != face.scripts.end();
        });
    };
    // After the fonts of the script: those for any script, and the CJK face for CJK symbols.
    auto general = [&](const FallbackFace& face) {
        return !serves(face) && (face.scripts.empty() || face.han == variant);
    };
    const TextFont* baseOnly = nullptr;
    // Faces of the character's own scripts are tried first, then the general faces, each pass in
    // list order.
    for (const bool ownScript : {true, false}) {
        for (size_t i = 0; i < faces.size(); ++i) {
            if (ownScript ? !serves(faces[i]) : !general(faces[i]))
                continue;
            // Only the fonts that might draw the character are opened.
            const TextFont* candidate = font(i);
            if (!candidate || !candidate->hasGlyph(codePoints.front()))
                continue;
            // Default-ignorable code points, such as joiners and variation selectors, need no
            // glyph.
            const bool all = std::all_of(codePoints.begin() + 1, codePoints.end(), [&](char32_t c) {
                return u_hasBinaryProperty(UChar32(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT) || candidate->hasGlyph(c);
            });
            if (all)
                return candidate;
            // The first font that draws only the first code point is kept as a fallback and
            // returned when no font draws them all.
            if (!baseOnly)
                baseOnly = candidate;
        }
    }
    return baseOnly;
}

const FallbackFonts& regularFallbacks()
{
    // One instance per weight for the whole process, constructed on the first call.
    static const FallbackFonts fonts(false);
    return fonts;
}

const FallbackFonts& boldFallbacks()
{
    static const FallbackFonts fonts(true);
    return fonts;
}

} // namespace lanyardo
