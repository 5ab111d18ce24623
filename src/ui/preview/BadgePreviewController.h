#pragma once

#include "ScreenController.h"

#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace lanyardo {

struct BadgeRenderInput;

// Backs the BadgePreview component: renders the real badge PDF
// with the current badge settings through the badge renderer, 80 ms after
// the last change of any input, and shows the page through Qt Pdf. Only the
// render started after the latest change is shown; earlier results are
// dropped. Rendering and rasterising run on the thread pool.
class BadgePreviewController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QJsonObject participant READ participant WRITE setParticipant NOTIFY participantChanged)
    Q_PROPERTY(QJsonObject event READ eventRecord WRITE setEventRecord NOTIFY eventChanged)
    Q_PROPERTY(QString mainColor READ mainColor WRITE setMainColor NOTIFY mainColorChanged)
    Q_PROPERTY(QString logo READ logo WRITE setLogo NOTIFY logoChanged)
    Q_PROPERTY(qreal boxWidth READ boxWidth WRITE setBoxWidth NOTIFY boxWidthChanged)
    Q_PROPERTY(qreal devicePixelRatio READ devicePixelRatio WRITE setDevicePixelRatio NOTIFY devicePixelRatioChanged)

    Q_PROPERTY(int boxHeight READ boxHeight NOTIFY boxHeightChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged) // "loading", "ready" or "error"
    Q_PROPERTY(QString errorText READ errorText NOTIFY statusChanged)
    Q_PROPERTY(bool hasDocument READ hasDocument NOTIFY imageChanged)
    Q_PROPERTY(int renderCount READ renderCount NOTIFY renderStarted) // renders started, for diagnostics
    // The elements of the badge shown that do not fit its label (ids of BadgeFitReport).
    Q_PROPERTY(QStringList unfitElements READ unfitElements NOTIFY unfitElementsChanged)

public:
    static constexpr int kDebounceMs = 80;
    static constexpr qreal kDefaultWidth = 350;

    explicit BadgePreviewController(QObject* parent = nullptr); // for QML
    // Outside QML: the first render is scheduled at once.
    explicit BadgePreviewController(Station* station, QObject* parent = nullptr);
    ~BadgePreviewController() override;

    QJsonObject participant() const { return m_participant; }
    void setParticipant(const QJsonObject& participant);
    QJsonObject eventRecord() const { return m_event; }
    void setEventRecord(const QJsonObject& event);
    QString mainColor() const { return m_mainColor; }
    void setMainColor(const QString& color);
    QString logo() const { return m_logo; }
    void setLogo(const QString& logo);
    qreal boxWidth() const { return m_boxWidth; }
    void setBoxWidth(qreal width);
    qreal devicePixelRatio() const { return m_devicePixelRatio; }
    void setDevicePixelRatio(qreal ratio);

    int boxHeight() const;
    QString status() const;
    QString errorText() const { return m_errorText; }
    bool hasDocument() const { return !m_document.isEmpty(); }
    int renderCount() const { return m_renderCount; }
    QStringList unfitElements() const { return m_unfitElements; }

    // The document shown and its page as an image of the box's width.
    const QByteArray& document() const { return m_document; }
    const QImage& image() const { return m_image; }

    // The box height for a box width and the label settings.
    static int boxHeightFor(qreal width, double labelWidthMm, std::optional<double> labelHeightMm, bool rotate);

    // Starts (or restarts) the 80 ms wait before the next render.
    Q_INVOKABLE void scheduleRender();

Q_SIGNALS:
    void participantChanged();
    void eventChanged();
    void mainColorChanged();
    void logoChanged();
    void boxWidthChanged();
    void devicePixelRatioChanged();
    void boxHeightChanged();
    void statusChanged();
    void imageChanged();
    void renderStarted();
    void renderFinished(); // a render's result was shown (document or error)
    void unfitElementsChanged();

protected:
    // The badge settings, the session and the language redraw it.
    void attach() override;
    // The first render.
    void opened() override;

private:
    void startRender();
    BadgeRenderInput renderInput(QString* templateId) const;

    QJsonObject m_participant;
    QJsonObject m_event;
    QString m_mainColor;
    QString m_logo;
    qreal m_boxWidth = kDefaultWidth;
    qreal m_devicePixelRatio = 1;
    int m_lastBoxHeight = 0;

    QTimer m_debounce;
    quint64 m_generation = 0; // advanced by every change; a render shows only its own generation
    bool m_complete = false;
    int m_renderCount = 0;

    QByteArray m_document;
    QImage m_image;
    QString m_errorText;
    QStringList m_unfitElements;
};

} // namespace lanyardo
