#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

#include <list>

class QThreadPool;

namespace lanyardo {

class BackgroundTasks;
class HttpService;

// The participant list's round portraits: fetched through the HTTP service
// (http and https addresses only), decoded, cut to a circle and scaled on the
// thread pool, and kept in memory bounded by bytes, the least recently used
// out first. One load per address and size, however many cards ask; at most
// a few at once, the latest asked first, and a load nobody wants any more by
// the time its turn comes is dropped, so a fast scroll through thousands of
// people fetches only the faces that stay on screen.
class PortraitCache : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kDefaultMaxBytes = 16ll * 1024 * 1024;
    static constexpr int kMaxConcurrentLoads = 4;

    // `tasks` owns the loads.
    PortraitCache(HttpService* http, BackgroundTasks* tasks, QThreadPool* pool = nullptr,
                  qint64 maxBytes = kDefaultMaxBytes, QObject* parent = nullptr);
    ~PortraitCache() override;

    // The portrait of `url`, `pixelSize` square, when it is in memory; else a
    // null image (see `want`).
    QImage portrait(const QString& url, int pixelSize);
    // Whether the portrait cannot be had (not http(s), an error status, not an
    // image). A transport failure is not kept: the next `want` tries again.
    bool hasFailed(const QString& url, int pixelSize) const;
    // Asks for the portrait: queues its load unless it is in memory, loading or
    // failed. `portraitReady` or `portraitFailed` tells the outcome. Each
    // `want` is matched by one `release` when the asker no longer needs it.
    void want(const QString& url, int pixelSize);
    void release(const QString& url, int pixelSize);

    qint64 bytes() const { return m_bytes; }
    qint64 maxBytes() const { return m_maxBytes; }
    int loadsStarted() const { return m_loadsStarted; }

    // Decodes `bytes` as a round portrait `pixelSize` square, the picture
    // centred and scaled to cover it. A null image when it is no image.
    static QImage roundPortrait(const QByteArray& bytes, int pixelSize);

Q_SIGNALS:
    void portraitReady(const QString& url, int pixelSize);
    void portraitFailed(const QString& url, int pixelSize);

private:
    struct Entry {
        QString key;
        QImage image;
    };
    static QString keyOf(const QString& url, int pixelSize);
    void pump();
    void startLoad(const QString& url, int pixelSize);
    void finishLoad(const QString& url, int pixelSize, const QImage& image, bool definiteFailure);
    void keep(const QString& key, const QImage& image);

    HttpService* m_http;
    BackgroundTasks* m_tasks;
    QThreadPool* m_pool;
    const qint64 m_maxBytes;
    std::list<Entry> m_entries; // the most recently used first
    QHash<QString, std::list<Entry>::iterator> m_index;
    qint64 m_bytes = 0;
    QSet<QString> m_failed;
    QHash<QString, int> m_wanted;       // key -> how many ask for it
    QList<QPair<QString, int>> m_queue; // waiting loads, the latest asked last
    QSet<QString> m_queued;
    QSet<QString> m_loading;
    int m_loadsStarted = 0;
};

} // namespace lanyardo
