#pragma once

#include "BadgeLayoutContext.h"

namespace lanyardo {

// The two templates. A layout only draws onto the context's page.
void layoutClassic(const BadgeLayoutContext& context);
void layoutModern(const BadgeLayoutContext& context);

// Fixed palette entries (red, green, blue fractions).
namespace palette {
inline constexpr pdf::PdfColor black{0, 0, 0};
inline constexpr pdf::PdfColor darkSlate{0.22, 0.25, 0.32};
inline constexpr pdf::PdfColor slate{0.29, 0.33, 0.41};
inline constexpr pdf::PdfColor grey{0.42, 0.45, 0.5};
inline constexpr pdf::PdfColor lightGrey{0.61, 0.64, 0.69};
inline constexpr pdf::PdfColor rule{0.9, 0.91, 0.92};
} // namespace palette

// The company of the participant, when it is an object.
std::optional<QJsonObject> badgeCompany(const BadgeRenderInput& input);
// The company type label in capitals, or empty when not printed.
QString badgeCompanyTypeText(const BadgeRenderInput& input, const QJsonObject& company, const QString& language);

} // namespace lanyardo
