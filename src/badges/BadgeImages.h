#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <optional>

namespace lanyardo {

class HttpService;

namespace pdf {
struct PdfImage;
class PdfDocument;
} // namespace pdf

// A loaded image: its bytes and "png" or "jpg".
struct ImageSource {
    QByteArray bytes;
    QString format;
};

// The outcome of one load. `retry` marks a transport failure (no answer from
// the server): it is not cached, so a later badge tries again.
struct ImageLoad {
    std::optional<ImageSource> source;
    bool retry = false;
};

// loadImageSource: data: URLs with base64 PNG or JPEG, and http(s)
// URLs fetched through the host's HTTP service (never file: or other
// schemes). Other image kinds (SVG, GIF, WebP...) give no image. Every
// failure logs "Failed to load image" with the reference and the reason.
QCoro::Task<ImageLoad> loadImageSource(HttpService* http, QString reference);

// The black-and-white rule: a pixel whose mean of red, green and blue is
// above 128 becomes white, otherwise black; alpha stays.
QImage toBlackAndWhite(const QImage& image);
// Decodes (bounded), converts and re-encodes as PNG. Throws lanyardo::Error
// ("Canvas toBlob failed" when encoding fails).
QByteArray toBlackAndWhitePng(const ImageSource& source);

// An image embedded in one document, with its pixel size.
struct EmbeddedImage {
    int handle = -1;
    int width = 0;
    int height = 0;
};
using EmbeddedImages = std::map<QString, EmbeddedImage>;

namespace detail {
// One shared pending load; awaiters wait for `finished`.
class PendingImageLoad : public QObject {
    Q_OBJECT
public:
    bool done = false;
    std::optional<ImageSource> result;
Q_SIGNALS:
    void finished();
};
} // namespace detail

// The PDF form of each loaded image, prepared once per reference and mode
// (colour or black and white) and reused by every document. Thread-safe.
class PreparedImageStore {
public:
    struct Prepared {
        std::shared_ptr<const pdf::PdfImage> image;
        QString error; // why the image could not be converted or embedded
    };
    std::shared_ptr<const Prepared> prepare(const QString& reference, const ImageSource& source, bool blackAndWhite);
    qsizetype size() const;

private:
    mutable QMutex m_lock;
    QHash<QString, std::shared_ptr<const Prepared>> m_prepared;
};

// embedBadgeImages for loaded sources: converts each image in
// black-and-white mode and embeds it; a failure logs "Failed to embed image"
// and leaves that image out. Runs on the pool.
EmbeddedImages embedBadgeImages(pdf::PdfDocument& document, const std::map<QString, ImageSource>& sources,
                                bool blackAndWhite, PreparedImageStore& store);

// The images of a renderer: the shared pending load per reference, kept for
// the life of the program with definite failures (an HTTP error status, an
// unsupported kind), but not transport failures, which a later badge tries
// again; and the store of prepared PDF images.
class BadgeImageCache : public QObject {
    Q_OBJECT
public:
    explicit BadgeImageCache(HttpService* http, QObject* parent = nullptr);
    ~BadgeImageCache() override;

    // Call on the cache's thread. Concurrent callers share one load.
    QCoro::Task<std::optional<ImageSource>> getImageSource(QString reference);

    // Loads the distinct non-empty references at once.
    QCoro::Task<std::map<QString, ImageSource>> loadAll(QStringList references);

    const std::shared_ptr<PreparedImageStore>& preparedImages() const { return m_prepared; }

    // Number of references whose load is cached (pending or finished).
    qsizetype cachedCount() const { return m_pending.size(); }

private:
    HttpService* m_http;
    QHash<QString, std::shared_ptr<detail::PendingImageLoad>> m_pending;
    std::shared_ptr<PreparedImageStore> m_prepared;
};

// Shortened reference for log lines (data: URLs can be long).
QString referenceForLog(const QString& reference);

} // namespace lanyardo
