/*
 * Renders a preview image of a badge for QML from a participant, an event, a colour and a logo.
 * Each input change bumps a generation and restarts a single-shot debounce timer. When the timer
 * fires, startRender renders the badge document through the station's renderer, rasterizes its
 * first page on the thread pool, and stores the document, image and unfit elements unless the
 * generation has moved on. No timer starts before opened() marks the view complete. The box height
 * follows the label's aspect ratio at the box width.
 */
#include "BadgePreviewController.h"

#include "AppStore.h"
#include "BackgroundTasks.h"
#include "BadgeModel.h"
#include "BadgePrinter.h"
#include "BadgeRenderer.h"
#include "Concurrent.h"
#include "Error.h"
#include "Station.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPdfDocument>
#include <QPointer>

#include <cmath>
#include <exception>

namespace lanyardo {

Q_LOGGING_CATEGORY(lcBadgePreview, "lanyardo.ui.badgepreview", QtInfoMsg)

namespace {

// The first page of a PDF as an image `width` pixels wide (the page's own
// rotation applied by Qt Pdf). Runs on the pool.
QImage rasterizeFirstPage(const QByteArray& pdf, int width)
{
    // QBuffer needs a non-const array, so the bytes are copied.
    QByteArray bytes = pdf;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument document;
    document.load(&buffer);
    if (document.status() != QPdfDocument::Status::Ready || document.pageCount() < 1)
        throw Error(QStringLiteral("the badge document cannot be displayed"));
    const QSizeF points = document.pagePointSize(0);
    if (points.width() <= 0 || points.height() <= 0)
        throw Error(QStringLiteral("the badge document has an empty page"));
    // The height follows the page's aspect, rounded half up, and is at least 1. Example: width 300
    // and a 243×153 pt page give 188.9, so 189.
    const int height = std::max(1, int(std::floor(width * points.height() / points.width() + 0.5)));
    QImage image = document.render(0, QSize(width, height));
    if (image.isNull())
        throw Error(QStringLiteral("the badge document cannot be displayed"));
    return image;
}

} // namespace

BadgePreviewController::BadgePreviewController(QObject* parent)
    : ScreenController(parent)
{
    // A burst of changes within kDebounceMs keeps restarting the timer, so one render follows the
    // last change.
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(kDebounceMs);
    connect(&m_debounce, &QTimer::timeout, this, &BadgePreviewController::startRender);
}

BadgePreviewController::BadgePreviewController(Station* station, QObject* parent)
    : BadgePreviewController(parent)
{
    setStation(station);
    // C++ callers have no view, so renders are enabled at once.
    opened();
}

BadgePreviewController::~BadgePreviewController() = default;

void BadgePreviewController::attach()
{
    // Badge settings can change the label size, so the height is recomputed, signalled only when
    // it differs, and a render is scheduled.
    auto settingsChanged = [this] {
        const int height = boxHeight();
        if (height != m_lastBoxHeight) {
            m_lastBoxHeight = height;
            Q_EMIT boxHeightChanged();
        }
        scheduleRender();
    };
    connect(store(), &AppStore::badgeSettingsChanged, this, settingsChanged);
    connect(store(), &AppStore::authChanged, this, &BadgePreviewController::scheduleRender);
    connect(store(), &AppStore::languageChanged, this, &BadgePreviewController::scheduleRender);
    m_lastBoxHeight = boxHeight();
    Q_EMIT boxHeightChanged();
}

void BadgePreviewController::opened()
{
    // m_complete gates the timer; changes before this only bump the generation.
    m_complete = true;
    scheduleRender(); // first shown
}

void BadgePreviewController::setParticipant(const QJsonObject& participant)
{
    if (participant == m_participant)
        return;
    m_participant = participant;
    Q_EMIT participantChanged();
    scheduleRender();
}

void BadgePreviewController::setEventRecord(const QJsonObject& event)
{
    if (event == m_event)
        return;
    m_event = event;
    Q_EMIT eventChanged();
    scheduleRender();
}

void BadgePreviewController::setMainColor(const QString& color)
{
    if (color == m_mainColor)
        return;
    m_mainColor = color;
    Q_EMIT mainColorChanged();
    scheduleRender();
}

void BadgePreviewController::setLogo(const QString& logo)
{
    if (logo == m_logo)
        return;
    m_logo = logo;
    Q_EMIT logoChanged();
    scheduleRender();
}

void BadgePreviewController::setBoxWidth(qreal width)
{
    // The !(x > 0) test also catches NaN, which falls back to kDefaultWidth along with
    // non-positive widths.
    if (!(width > 0))
        width = kDefaultWidth;
    if (qFuzzyCompare(width, m_boxWidth))
        return;
    m_boxWidth = width;
    Q_EMIT boxWidthChanged();
    // The height follows the new width and is signalled without comparing.
    m_lastBoxHeight = boxHeight();
    Q_EMIT boxHeightChanged();
    scheduleRender(); // the page is drawn anew at the box's width
}

void BadgePreviewController::setDevicePixelRatio(qreal ratio)
{
    if (!(ratio > 0) || qFuzzyCompare(ratio, m_devicePixelRatio))
        return;
    m_devicePixelRatio = ratio;
    Q_EMIT devicePixelRatioChanged();
    scheduleRender();
}

int BadgePreviewController::boxHeightFor(qreal width, double labelWidthMm, std::optional<double> labelHeightMm,
                                         bool rotate)
{
    const double w = labelWidthMm;
    const double h = badgeLabelHeightMm(labelWidthMm, labelHeightMm);
    // Without a usable label size the ratio is 1.6: width 200 gives 320.
    if (!(w > 0) || !(h > 0))
        return int(std::floor(width * 1.6 + 0.5));
    // A rotated label swaps its sides. Example: a 90×60 mm label at width 300 gives 200 upright
    // and 450 rotated.
    const double ratio = rotate ? w / h : h / w;
    return int(std::floor(width * ratio + 0.5));
}

int BadgePreviewController::boxHeight() const
{
    const PrinterSettings printer = store() ? store()->badgeSettings().printer() : PrinterSettings();
    return boxHeightFor(m_boxWidth, printer.labelWidthForDrawing(), printer.labelHeight, printer.rotate);
}

QString BadgePreviewController::status() const
{
    // An error outranks a document. After the first success, later renders keep "ready" because
    // the old document stays until replaced.
    if (!m_errorText.isEmpty())
        return QStringLiteral("error");
    return m_document.isEmpty() ? QStringLiteral("loading") : QStringLiteral("ready");
}

void BadgePreviewController::scheduleRender()
{
    // The bump happens even before opened, so any render still running drops its result.
    ++m_generation; // a render already under way now shows nothing
    if (m_complete)
        m_debounce.start();
}

BadgeRenderInput BadgePreviewController::renderInput(QString* templateId) const
{
    // No personalization in the preview.
    return badgeRenderInput(*store(), m_participant, m_event, BadgeBranding{m_mainColor, m_logo}, QString(),
                            templateId);
}

void BadgePreviewController::startRender()
{
    // Without a station, status turns to "error" and nothing renders until the next change fires
    // the timer again.
    if (!station()) {
        m_errorText = QStringLiteral("no badge renderer");
        Q_EMIT statusChanged();
        return;
    }
    // The generation is taken when the timer fires; any change after this voids this render.
    const quint64 generation = m_generation;
    QString templateId;
    BadgeRenderInput input = renderInput(&templateId);
    // Example: a 300-wide box at ratio 1.5 renders 450 pixels wide.
    const int pixelWidth = std::max(1, int(std::lround(m_boxWidth * m_devicePixelRatio)));
    ++m_renderCount;
    Q_EMIT renderStarted();

    // The lambda captures nothing and takes everything by value, so the coroutine frame owns its
    // inputs after startRender returns.
    auto render = [](QPointer<BadgePreviewController> self, QPointer<BadgeRenderer> renderer, BadgeRenderInput input,
                     QString templateId, int pixelWidth, quint64 generation) -> QCoro::Task<void> {
        QByteArray document;
        QImage image;
        QStringList unfit;
        QString error;
        try {
            BadgeRenderResult rendered =
                co_await renderer->renderBadgeWithReport(std::move(input), std::move(templateId));
            document = std::move(rendered.bytes);
            unfit = std::move(rendered.fit.unfit);
            // The pool task returns Error's message in the pair instead of throwing; it is
            // rethrown here into the common catch.
            auto raster = co_await runOnPool(nullptr, [document, pixelWidth]() -> std::pair<QImage, QString> {
                try {
                    return {rasterizeFirstPage(document, pixelWidth), QString()};
                } catch (const Error& e) {
                    return {QImage(), e.message()};
                }
            });
            if (!raster.second.isEmpty())
                throw Error(raster.second);
            image = std::move(raster.first);
        } catch (...) {
            error = errorMessage(std::current_exception());
        }
        // Gone away, or a newer change came in: drop the result.
        if (!self || self->m_generation != generation)
            co_return;
        if (!error.isEmpty()) {
            qCCritical(lcBadgePreview).noquote() << "Badge preview render failed:" << error;
            self->m_errorText = error;
            Q_EMIT self->statusChanged();
            Q_EMIT self->renderFinished();
            co_return;
        }
        // The new document replaces the old one, which is released.
        self->m_document = std::move(document);
        // The image's device pixel ratio is its pixel width over the box width, so it shows at box
        // size: 450 pixels in a 300 box gives 1.5.
        if (image.width() > 0)
            image.setDevicePixelRatio(double(image.width()) / std::max(1.0, self->m_boxWidth));
        self->m_image = std::move(image);
        self->m_errorText.clear();
        // unfitElementsChanged fires only when the list differs.
        if (unfit != self->m_unfitElements) {
            self->m_unfitElements = std::move(unfit);
            Q_EMIT self->unfitElementsChanged();
        }
        Q_EMIT self->imageChanged();
        Q_EMIT self->statusChanged();
        Q_EMIT self->renderFinished();
    };
    // Owned by the task owner: a render goes on when the preview goes away.
    tasks()->start(render(QPointer<BadgePreviewController>(this), station()->renderer(), std::move(input),
                          std::move(templateId), pixelWidth, generation),
                   QStringLiteral("Rendering the badge preview"));
}

} // namespace lanyardo
