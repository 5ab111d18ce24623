#pragma once

#include "TextFont.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace lanyardo {

// Which of the CJK faces draws Han characters, whose preferred forms differ
// between Japanese, Korean and the Chinese standards.
enum class HanVariant { Auto, Japanese, Korean, SimplifiedChinese, TraditionalChinese, HongKong };

// A BCP 47 language ("ja", "ko-KR", "zh-Hant-TW", "zh-CN", "zh-HK"...) to its
// variant; Auto for any other.
HanVariant hanVariantForLanguage(QStringView language);
// What the text's own characters tell: kana gives Japanese, hangul Korean,
// bopomofo traditional Chinese; Auto when none of them occurs.
HanVariant hanVariantOfText(QStringView text);
// The variant to draw when nothing tells: simplified Chinese.
HanVariant resolvedHanVariant(HanVariant variant);
// The BCP 47 tag for shaping in the variant's face ("ja", "ko", "zh-Hans", "zh-Hant", "zh-HK").
QByteArray hanLanguageTag(HanVariant variant);

// One entry of the fallback list: a font family of Debian's packages and
// the scripts it draws (ICU script codes; none: characters of any script,
// after the fonts of their own script).
struct FallbackFace {
    QString family;
    QString package;
    std::vector<int> scripts;
    HanVariant han = HanVariant::Auto; // a CJK face: the variant it draws
    bool emoji = false;                // the emoji font, for emoji presentation
};

// The fixed, ordered list: Noto Sans for the Latin, Greek and Cyrillic
// letters Inter lacks, the Noto Sans family of each script, the five Noto Sans
// CJK faces, Noto's symbol fonts and Noto Color Emoji (drawn in one colour).
const std::vector<FallbackFace>& fallbackFaces();

// Where a family's font file is: path and face index in a collection.
struct FontLocation {
    QString path;
    unsigned index = 0;
};
// Finds a family's regular or bold face, or nothing when it is not installed.
using FontLocator = std::function<std::optional<FontLocation>(const QString& family, bool bold)>;
// The system's fonts through fontconfig; a family counts as found only when
// fontconfig's best match is that family itself, not a substitute.
FontLocator systemFontLocator();

// The fallback fonts of one weight. Each is looked up and opened the first
// time a character needs it; one that is not installed is reported once as
// a warning, and its characters stay with the primary font (empty boxes, as
// before there were fallbacks). Thread-safe.
class FallbackFonts {
public:
    explicit FallbackFonts(bool bold, FontLocator locator = systemFontLocator());
    ~FallbackFonts();
    FallbackFonts(const FallbackFonts&) = delete;
    FallbackFonts& operator=(const FallbackFonts&) = delete;

    // The first font of the list for the script (ICU code; Common and
    // Inherited characters search the fonts of their script extensions)
    // whose character map has every code point, or else the base (the first
    // one); null when no installed font has the base.
    const TextFont* fontFor(const std::vector<char32_t>& codePoints, int script, HanVariant han) const;
    // The emoji font when it is installed and has the code point.
    const TextFont* emojiFontFor(char32_t codePoint) const;
    // The entry's font, opened on first use; null when it is not installed.
    const TextFont* font(size_t entry) const;

private:
    struct Slot;
    bool m_bold;
    FontLocator m_locator;
    std::vector<std::unique_ptr<Slot>> m_slots;
};

// The process's fallback fonts of the badge's two weights, found through fontconfig.
const FallbackFonts& regularFallbacks();
const FallbackFonts& boldFallbacks();

} // namespace lanyardo
