#pragma once

#include "BadgeFit.h"
#include "BadgeImages.h"
#include "BadgeModel.h"
#include "pdf/PdfWriter.h"
#include "text/FallbackFonts.h"

#include <QCoroTask>
#include <QObject>

#include <map>
#include <memory>
#include <optional>
#include <type_traits>

class QThreadPool;

namespace lanyardo {

class HttpService;

// Page size in points.
struct BadgePageSize {
    double width = 0;
    double height = 0;
};

// A continuous label (no height) is widthMm x 1.6 long, rounded to whole
// millimetres, halves upwards.
double continuousLabelHeightMm(double widthMm);
double badgeLabelHeightMm(double widthMm, std::optional<double> heightMm);
BadgePageSize badgePageSize(double widthMm, std::optional<double> heightMm);

// The accent colour: "#rgb", "#rrggbb" (with or without "#"), else #3b82f6.
pdf::PdfColor parseMainColor(const QString& text);

// The one-page document of a badge from already loaded images, not yet
// serialised: the renderer's steps 1 to 9 after the loads. CPU work only:
// call it on the pool. Throws lanyardo::Error (fonts, QR code, an unreadable
// platform URL). With `fit`, also reports the elements that do not fit the label.
std::shared_ptr<pdf::PdfDocument> buildBadgePage(const BadgeRenderInput& input, const QString& templateId,
                                                 const std::map<QString, ImageSource>& sources,
                                                 BadgeImageMemory& images, BadgeFitReport* fit = nullptr);
// The same, serialised (step 10).
QByteArray buildBadgeDocument(const BadgeRenderInput& input, const QString& templateId,
                              const std::map<QString, ImageSource>& sources, BadgeImageMemory& images,
                              BadgeFitReport* fit = nullptr);

// The forms of Han characters on the badge: the input's `cjkLanguage`, else
// the event's `language` (or `locale`), else what the name's other characters
// tell (kana: Japanese, hangul: Korean), else the other printed texts; Auto
// (simplified Chinese) when nothing tells.
HanVariant badgeHanVariant(const BadgeRenderInput& input);

// The image references a badge loads: event logo, profile picture, company logo.
QStringList badgeImageReferences(const BadgeRenderInput& input);

// A badge's bytes, exactly as printed, and what of it does not fit the label.
struct BadgeRenderResult {
    QByteArray bytes;
    BadgeFitReport fit;
};

struct PdfBlob {
    QByteArray bytes;
    QString type = QStringLiteral("application/pdf");
};

// The badge renderer: images are loaded on the caller's thread through the
// shared cache; the document is built on the thread pool, never on the GUI
// thread. Renders may overlap; each has its own document.
class BadgeRenderer : public QObject {
    Q_OBJECT
public:
    explicit BadgeRenderer(HttpService* http, QThreadPool* pool = nullptr, QObject* parent = nullptr);
    ~BadgeRenderer() override;

    QCoro::Task<QByteArray> renderBadgePdf(BadgeRenderInput input, QString templateId);
    QCoro::Task<PdfBlob> renderBadgePdfBlob(BadgeRenderInput input, QString templateId);
    // The same bytes as renderBadgePdf, with the fit report beside them.
    QCoro::Task<BadgeRenderResult> renderBadgeWithReport(BadgeRenderInput input, QString templateId);
    // Standard base64 with padding, no line breaks, no data-URL prefix.
    QCoro::Task<QString> renderBadgePdfBase64(BadgeRenderInput input, QString templateId);
    // The badge's page before serialisation, for a multi-page file
    // (BadgeDocumentWriter): its fonts and prepared images are the shared ones.
    QCoro::Task<std::shared_ptr<const pdf::PdfDocument>> renderBadgePage(BadgeRenderInput input, QString templateId);

    BadgeImageCache* imageCache() const { return m_images; }

private:
    // Loads the input's images, then runs `build(sources, preparedImages)` on the pool.
    template <typename Build>
    QCoro::Task<std::invoke_result_t<Build, const std::map<QString, ImageSource>&, BadgeImageMemory&>>
    render(BadgeRenderInput input, Build build);

    QThreadPool* m_pool;
    BadgeImageCache* m_images;
};

} // namespace lanyardo
