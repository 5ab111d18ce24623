#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QString>

#include <list>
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

// The images kept in memory between badges: each loaded source and its PDF
// form, prepared once per reference and mode (colour or black and white) and
// reused by every document. Bounded by bytes, the least recently used out
// first: a desk that prints all day with a different photo per guest must not
// grow without end, and an image pushed out is fetched again when it is next
// needed. Failures to prepare are small and kept for the run. Thread-safe.
class BadgeImageMemory {
public:
    static constexpr qint64 kDefaultMaxBytes = 64ll * 1024 * 1024;

    struct Prepared {
        std::shared_ptr<const pdf::PdfImage> image;
        QString error; // why the image could not be converted or embedded
    };

    explicit BadgeImageMemory(qint64 maxBytes = kDefaultMaxBytes);

    std::optional<ImageSource> source(const QString& reference);
    void keepSource(const QString& reference, const ImageSource& source);
    std::shared_ptr<const Prepared> prepare(const QString& reference, const ImageSource& source, bool blackAndWhite);

    qint64 bytes() const;
    qint64 maxBytes() const { return m_maxBytes; }

private:
    struct Entry {
        QString key;
        std::optional<ImageSource> source;
        std::shared_ptr<const Prepared> prepared;
        qint64 bytes = 0;
    };
    using Entries = std::list<Entry>;
    const Entry* findLocked(const QString& key);
    void keepLocked(Entry entry);

    const qint64 m_maxBytes;
    mutable QMutex m_lock;
    Entries m_entries; // the most recently used first
    QHash<QString, Entries::iterator> m_index;
    QHash<QString, std::shared_ptr<const Prepared>> m_failures;
    qint64 m_bytes = 0;
};

// embedBadgeImages for loaded sources: converts each image in
// black-and-white mode and embeds it; a failure logs "Failed to embed image"
// and leaves that image out. Runs on the pool.
EmbeddedImages embedBadgeImages(pdf::PdfDocument& document, const std::map<QString, ImageSource>& sources,
                                bool blackAndWhite, BadgeImageMemory& memory);

// The images of a renderer: the shared pending load per reference, the loaded
// images in the bounded memory, and definite failures (an HTTP error status,
// an unsupported kind) kept for the life of the program; transport failures
// are not kept, so a later badge tries again.
class BadgeImageCache : public QObject {
    Q_OBJECT
public:
    explicit BadgeImageCache(HttpService* http, QObject* parent = nullptr,
                             qint64 maxBytes = BadgeImageMemory::kDefaultMaxBytes);
    ~BadgeImageCache() override;

    // Call on the cache's thread. Concurrent callers share one load.
    QCoro::Task<std::optional<ImageSource>> getImageSource(QString reference);

    // Loads the distinct non-empty references at once.
    QCoro::Task<std::map<QString, ImageSource>> loadAll(QStringList references);

    const std::shared_ptr<BadgeImageMemory>& memory() const { return m_memory; }

private:
    HttpService* m_http;
    // Loads under way and definite failures; loaded images live in m_memory.
    QHash<QString, std::shared_ptr<detail::PendingImageLoad>> m_pending;
    std::shared_ptr<BadgeImageMemory> m_memory;
};

// Shortened reference for log lines (data: URLs can be long).
QString referenceForLog(const QString& reference);

} // namespace lanyardo
