/*
 * Builds a one-page badge PDF from a render input and turns it into bytes, base64 text or an
 * unserialised page. buildBadgePage does the CPU work: it gathers fonts, the page size, embedded
 * images, the QR code, colours and dates into a BadgeLayoutContext, then one of two layouts draws
 * it. Every public BadgeRenderer method goes through render. render loads the images through the
 * shared cache on the awaiting thread, runs the build on the thread pool, and rethrows any build
 * error back on the awaiting side.
 */
#include "BadgeRenderer.h"

#include "BadgeLayoutContext.h"
#include "BadgeQrCode.h"
#include "BadgeRules.h"
#include "Concurrent.h"
#include "Error.h"
#include "HttpService.h"
#include "JsonFields.h"
#include "layouts/BadgeLayouts.h"
#include "pdf/PdfImage.h"
#include "text/BadgeFonts.h"

#include <cmath>
#include <exception>

namespace lanyardo {

double continuousLabelHeightMm(double widthMm)
{
    // Rounds 1.6 × width to whole millimetres, halves upward: 62 mm gives floor(99.2 + 0.5) = 99.
    return std::floor(widthMm * 1.6 + 0.5);
}

double badgeLabelHeightMm(double widthMm, std::optional<double> heightMm)
{
    // A given height is used as is; only a missing one falls back to the continuous length.
    return heightMm ? *heightMm : continuousLabelHeightMm(widthMm);
}

BadgePageSize badgePageSize(double widthMm, std::optional<double> heightMm)
{
    return {mmToPt(widthMm), mmToPt(badgeLabelHeightMm(widthMm, heightMm))};
}

pdf::PdfColor parseMainColor(const QString& text)
{
    // Returned for any text that is not three or six hex digits after trimming and dropping one
    // leading '#'.
    const pdf::PdfColor fallback{59 / 255.0, 130 / 255.0, 246 / 255.0};
    QString hex = jsTrim(text);
    if (hex.startsWith(u'#'))
        hex.remove(0, 1);
    // Three-digit shorthand doubles each digit, so "abc" becomes "aabbcc" before the length check.
    if (hex.size() == 3) {
        QString wide;
        for (const QChar c : hex)
            wide += QString(2, c);
        hex = wide;
    }
    if (hex.size() != 6)
        return fallback;
    for (const QChar c : hex) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return fallback;
    }
    // Each channel is two hex digits scaled into 0 to 1: "ff" gives 255 / 255.0 = 1.
    auto channel = [&](int i) { return hex.mid(i * 2, 2).toInt(nullptr, 16) / 255.0; };
    return {channel(0), channel(1), channel(2)};
}

QStringList badgeImageReferences(const BadgeRenderInput& input)
{
    const QJsonObject company = json::object(input.participant, QLatin1StringView("company"));
    // Always three entries, in this order, whatever the participant holds.
    return {input.logo, json::text(input.participant, QLatin1StringView("profilePicture")),
            json::text(company, QLatin1StringView("logo"))};
}

HanVariant badgeHanVariant(const BadgeRenderInput& input)
{
    // Explicit languages come first. The first of cjkLanguage, the event's language and its locale
    // that maps to a variant other than Auto decides.
    for (const QString& language : {input.cjkLanguage, json::text(input.event, QLatin1StringView("language")),
                                    json::text(input.event, QLatin1StringView("locale"))}) {
        if (const HanVariant variant = hanVariantForLanguage(language); variant != HanVariant::Auto)
            return variant;
    }
    const QJsonObject company = json::object(input.participant, QLatin1StringView("company"));
    // The printed texts are scanned only when no language decided, in this order: name, position,
    // company name, event name.
    for (const QString& text : {classicNameText(input), json::text(input.participant, QLatin1StringView("position")),
                                json::text(company, QLatin1StringView("name")), eventNameOf(input.event)}) {
        if (const HanVariant variant = hanVariantOfText(text); variant != HanVariant::Auto)
            return variant;
    }
    return HanVariant::Auto;
}

std::shared_ptr<pdf::PdfDocument> buildBadgePage(const BadgeRenderInput& input, const QString& templateId,
                                                 const std::map<QString, ImageSource>& sources,
                                                 BadgeImageMemory& images, BadgeFitReport* fit)
{
    // 1-2. The document and both fonts, embedded whole: regular first, then
    // bold. What they lack comes from the fallback fonts, embedded as subsets.
    const BadgeFonts fonts = badgeFonts();
    const HanVariant han = badgeHanVariant(input);
    // Both faces are built with the same Han variant, so regular and bold text agree on it.
    const TextFace regular(*fonts.regular, fonts.regular->fallbacks(), han);
    const TextFace bold(*fonts.bold, fonts.bold->fallbacks(), han);
    auto documentPointer = std::make_shared<pdf::PdfDocument>();
    pdf::PdfDocument& document = *documentPointer;
    // The layout later refers to the fonts by these handles, through ctx.regularHandle and
    // ctx.boldHandle.
    const int regularHandle = document.embedFont(fonts.regular->program());
    const int boldHandle = document.embedFont(fonts.bold->program());

    // 3. One page of the label's size.
    const BadgePageSize size = badgePageSize(input.widthMm, input.heightMm);
    pdf::PdfPage& page = document.addPage(size.width, size.height);

    // 4. Images (converted in black-and-white mode).
    BadgeLayoutContext ctx;
    // `images` is the prepared-image memory that render took before its first suspension.
    ctx.images = embedBadgeImages(document, sources, input.blackAndWhite, images);

    // 5. QR code of the profile link.
    if (input.config.showQrCode) {
        const QString link = participantProfileUrl(input);
        // An empty link leaves ctx.qrImage unset. encodeQrCode throws when the link is too long
        // for level M, which aborts the whole build.
        if (!link.isEmpty()) {
            const auto qr = qrCodePdfImage(encodeQrCode(link));
            ctx.qrImage = EmbeddedImage{document.embedImage(qr), qr->width, qr->height};
        }
    }

    // 6-7. Accent colour, event date and name.
    ctx.mainColor = input.blackAndWhite ? pdf::PdfColor{} : parseMainColor(input.mainColor);
    ctx.eventDate = badgeEventDate(input);
    ctx.eventName = eventNameOf(input.event);

    // 8. The layout.
    ctx.doc = &document;
    ctx.page = &page;
    ctx.pageWidth = size.width;
    ctx.pageHeight = size.height;
    // The context points at locals of this function (faces, document, page, recorder). These
    // pointers stay valid only because the layout runs before the function returns.
    ctx.regular = &regular;
    ctx.bold = &bold;
    ctx.regularHandle = regularHandle;
    ctx.boldHandle = boldHandle;
    ctx.config = input.config;
    ctx.input = &input;
    ctx.blackAndWhite = input.blackAndWhite;
    ctx.language = input.language.isEmpty() ? QStringLiteral("en") : input.language;
    // The recorder is attached only when `fit` was passed; otherwise ctx.fit is not set here.
    BadgeFitRecorder recorder;
    if (fit)
        ctx.fit = &recorder;
    // Any template id other than "modern", including an empty one, gets the classic layout.
    if (templateId == u"modern")
        layoutModern(ctx);
    else
        layoutClassic(ctx);
    // The report is measured against the unrotated page size, before any rotation is set.
    if (fit)
        *fit = recorder.report(size.width, size.height);

    // 9. Rotation: the drawing stays in the unrotated page.
    if (input.rotate)
        page.setRotation(90);

    return documentPointer;
}

QByteArray buildBadgeDocument(const BadgeRenderInput& input, const QString& templateId,
                              const std::map<QString, ImageSource>& sources, BadgeImageMemory& images,
                              BadgeFitReport* fit)
{
    // 10. The bytes; no document information.
    return buildBadgePage(input, templateId, sources, images, fit)->save();
}

BadgeRenderer::BadgeRenderer(HttpService* http, QThreadPool* pool, QObject* parent)
    : QObject(parent)
    , m_pool(pool)
    , m_images(new BadgeImageCache(http, this))
{
}

BadgeRenderer::~BadgeRenderer() = default;

template <typename Build>
QCoro::Task<std::invoke_result_t<Build, const std::map<QString, ImageSource>&, BadgeImageMemory&>>
BadgeRenderer::render(BadgeRenderInput input, Build build)
{
    using Result = std::invoke_result_t<Build, const std::map<QString, ImageSource>&, BadgeImageMemory&>;
    // Taken before the first suspension: the renderer may be gone when the
    // images have loaded, and the render still finishes.
    std::shared_ptr<BadgeImageMemory> prepared = m_images->memory();
    // Copied to a local so that no step after the first co_await reads a member.
    QThreadPool* const pool = m_pool;
    // Loading runs on the awaiting thread, before any pool work starts.
    const std::map<QString, ImageSource> sources = co_await m_images->loadAll(badgeImageReferences(input));
    // Errors cross the pool boundary as values and are thrown again here.
    auto outcome = co_await runOnPool(
        pool, [build = std::move(build), sources, prepared]() -> std::pair<Result, std::exception_ptr> {
            try {
                return {build(sources, *prepared), nullptr};
            } catch (...) {
                // Result must be default-constructible, because the error path returns Result()
                // beside the captured exception.
                return {Result(), std::current_exception()};
            }
        });
    // Rethrown on the thread that awaits render, so callers catch build errors as if the build had
    // run inline.
    if (outcome.second)
        std::rethrow_exception(outcome.second);
    co_return std::move(outcome.first);
}

QCoro::Task<QByteArray> BadgeRenderer::renderBadgePdf(BadgeRenderInput input, QString templateId)
{
    // `input` is copied into the build lambda, separately from the copy render keeps for loading
    // the images.
    return render(input, [input, templateId = std::move(templateId)](const auto& sources, auto& prepared) {
        return buildBadgeDocument(input, templateId, sources, prepared);
    });
}

QCoro::Task<BadgeRenderResult> BadgeRenderer::renderBadgeWithReport(BadgeRenderInput input, QString templateId)
{
    return render(input, [input, templateId = std::move(templateId)](const auto& sources, auto& prepared) {
        BadgeRenderResult result;
        // Passing the fit pointer makes the build record the elements that do not fit into
        // result.fit.
        result.bytes = buildBadgeDocument(input, templateId, sources, prepared, &result.fit);
        return result;
    });
}

QCoro::Task<std::shared_ptr<const pdf::PdfDocument>> BadgeRenderer::renderBadgePage(BadgeRenderInput input,
                                                                                    QString templateId)
{
    return render(input, [input, templateId = std::move(templateId)](const auto& sources, auto& prepared) {
        // Converted to a pointer to a const document, so callers receive the page read-only.
        return std::shared_ptr<const pdf::PdfDocument>(buildBadgePage(input, templateId, sources, prepared));
    });
}

QCoro::Task<PdfBlob> BadgeRenderer::renderBadgePdfBlob(BadgeRenderInput input, QString templateId)
{
    PdfBlob blob;
    // Any error from the render propagates; on success the blob keeps its default type.
    blob.bytes = co_await renderBadgePdf(std::move(input), std::move(templateId));
    co_return blob;
}

QCoro::Task<QString> BadgeRenderer::renderBadgePdfBase64(BadgeRenderInput input, QString templateId)
{
    const QByteArray bytes = co_await renderBadgePdf(std::move(input), std::move(templateId));
    // toBase64 without options gives padded standard base64, and its output is ASCII, so the
    // Latin-1 conversion is exact.
    co_return QString::fromLatin1(bytes.toBase64());
}

} // namespace lanyardo
