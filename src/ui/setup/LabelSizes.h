#pragma once

#include "SettingsRecords.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace lanyardo {

// One label size the settings offer; a null height is a continuous roll.
struct LabelSizePreset {
    QString label;
    int width;
    std::optional<int> height;

    // "62x100", or "62xcont" for a continuous roll.
    QString value() const;
};

// The label sizes offered, the most common first.
const QList<LabelSizePreset>& labelSizePresets();

// The preset of exactly this width and height (no height matching a continuous
// preset), or null for a custom size.
const LabelSizePreset* presetFor(const PrinterSettings& printer);

// The integer at the start of a typed text (blanks before it skipped, a sign
// allowed), as a number field's edit reads it; nullopt when none.
std::optional<double> leadingInteger(const QString& text);

// Whether a printer whose media list is `media` takes labels of this size; true
// where the build has no print system to ask.
bool labelOfferedBy(const QStringList& media, double width, std::optional<double> height);

} // namespace lanyardo
