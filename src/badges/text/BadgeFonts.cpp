/*
 * Loads the two built-in badge fonts from the Qt resources under ":/lanyardo/badges/", once each
 * per process. loadFont turns both a failed open and an Error from TextFont::fromTrueType into a
 * message, so each font is kept as either the loaded font or that message. unwrap hands back the
 * font or throws the stored message on every call.
 */
#include "BadgeFonts.h"

#include "Error.h"
#include "FallbackFonts.h"

#include <QFile>

#include <variant>

namespace lanyardo {

namespace {

using FontOrFailure = std::variant<std::shared_ptr<const TextFont>, QString>;

FontOrFailure loadFont(QLatin1StringView path, const FallbackFonts& fallbacks)
{
    QFile file(QStringLiteral(":/lanyardo/badges/") + path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("Failed to load font %1: %2").arg(path, file.errorString());
    try {
        return TextFont::fromTrueType(file.readAll(), &fallbacks);
    } catch (const Error& error) {
        return QStringLiteral("Failed to load font %1: %2").arg(path, error.message());
    }
}

std::shared_ptr<const TextFont> unwrap(const FontOrFailure& result)
{
    if (const auto* failure = std::get_if<QString>(&result))
        throw Error(*failure);
    return std::get<std::shared_ptr<const TextFont>>(result);
}

} // namespace

std::shared_ptr<const TextFont> regularFont()
{
    // The function-local static is initialised once, even when the first calls run concurrently. A
    // failure is stored rather than thrown, so initialisation completes and the failing load is
    // never retried.
    static const FontOrFailure font = loadFont(kRegularFontPath, regularFallbacks());
    return unwrap(font);
}

std::shared_ptr<const TextFont> boldFont()
{
    static const FontOrFailure font = loadFont(kBoldFontPath, boldFallbacks());
    return unwrap(font);
}

BadgeFonts badgeFonts()
{
    return {regularFont(), boldFont()};
}

} // namespace lanyardo
