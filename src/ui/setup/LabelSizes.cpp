/*
 * Label size presets and helpers for the settings' size controls: they match stored printer
 * settings to a preset, read typed numbers, and ask the print system whether a printer's media
 * take a size.
 */
#include "LabelSizes.h"

#ifdef LANYARDO_HAVE_CUPS
#include "CupsPrinters.h"
#endif

namespace lanyardo {

QString LabelSizePreset::value() const
{
    // Example: width 62 and height 100 give "62x100"; width 29 with no height gives "29xcont".
    return QString::number(width) + u'x' + (height ? QString::number(*height) : QStringLiteral("cont"));
}

const QList<LabelSizePreset>& labelSizePresets()
{
    static const QList<LabelSizePreset> presets{
        {QStringLiteral("62mm x 100mm"), 62, 100},
        {QStringLiteral("62mm x 29mm"), 62, 29},
        {QStringLiteral("62mm continuous"), 62, std::nullopt},
        {QStringLiteral("54mm x 100mm"), 54, 100},
        {QStringLiteral("38mm x 90mm"), 38, 90},
        {QStringLiteral("29mm x 90mm"), 29, 90},
        {QStringLiteral("29mm x 62mm"), 29, 62},
        {QStringLiteral("29mm continuous"), 29, std::nullopt},
        {QStringLiteral("102mm x 152mm"), 102, 152},
        {QStringLiteral("102mm x 51mm"), 102, 51},
    };
    return presets;
}

std::optional<double> leadingInteger(const QString& text)
{
    qsizetype i = 0;
    // Leading whitespace and U+FEFF characters are skipped, and digits are read only up to the
    // first non-digit, so "  -12.5mm" yields -12 while "+" or "mm" yield nullopt.
    while (i < text.size() && (text.at(i).isSpace() || text.at(i) == QChar(0xfeff)))
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    const qsizetype start = i;
    while (i < text.size() && text.at(i) >= u'0' && text.at(i) <= u'9')
        ++i;
    if (i == start)
        return std::nullopt;
    const double magnitude = text.mid(start, i - start).toDouble();
    return negative ? -magnitude : magnitude;
}

const LabelSizePreset* presetFor(const PrinterSettings& printer)
{
    const double width = printer.labelWidthForDrawing();
    for (const LabelSizePreset& preset : labelSizePresets()) {
        // A preset with a height needs the same stored height, and a continuous preset needs none;
        // so width 62 with no height matches "62mm continuous", while 62.5 matches nothing.
        const bool heightMatches =
            preset.height ? printer.labelHeight && *printer.labelHeight == *preset.height : !printer.labelHeight;
        if (preset.width == width && heightMatches)
            return &preset;
    }
    return nullptr;
}

bool labelOfferedBy(const QStringList& media, double width, std::optional<double> height)
{
#ifdef LANYARDO_HAVE_CUPS
    return CupsPrinters::offersLabel(media, width, height);
#else
    Q_UNUSED(media)
    Q_UNUSED(width)
    Q_UNUSED(height)
    return true;
#endif
}

} // namespace lanyardo
