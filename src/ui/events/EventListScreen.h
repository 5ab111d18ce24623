#pragma once

#include "ScreenController.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>

namespace lanyardo {

class EventListModel;
struct EventQuery;

// The event list: the signed-in user's events page by page, upcoming or past,
// and the cached events when the platform cannot be reached.
class EventListScreen : public ScreenController {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(EventListModel* events READ events CONSTANT)
    Q_PROPERTY(int total READ total NOTIFY stateChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(bool loadingMore READ loadingMore NOTIFY stateChanged)
    Q_PROPERTY(bool pastMode READ pastMode WRITE setPastMode NOTIFY stateChanged)
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
    Q_PROPERTY(bool canLoadMore READ canLoadMore NOTIFY stateChanged)

public:
    static constexpr int kPageSize = 25; // EVENTS_PAGE_SIZE

    // For QML: the first load starts when the view is complete.
    explicit EventListScreen(QObject* parent = nullptr);
    // For C++ (tests): the first load starts with `start()` or `loadFirstPage()`.
    explicit EventListScreen(Station* station, QObject* parent = nullptr);
    ~EventListScreen() override;

    EventListModel* events() const { return m_events; }
    int total() const { return m_total; }
    bool loading() const { return m_loading; }
    bool loadingMore() const { return m_loadingMore; }
    bool pastMode() const { return m_pastMode; }
    void setPastMode(bool past);
    QString notice() const;
    bool canLoadMore() const;

    Q_INVOKABLE void togglePastMode() { setPastMode(!m_pastMode); }
    Q_INVOKABLE void loadMore();
    Q_INVOKABLE void logout();

    // The first page of the current mode; finishes when loading has ended
    // (or the load was superseded).
    QCoro::Task<void> loadFirstPage();
    QCoro::Task<void> loadNextPage();
    void start();

    // The query of one page; `now` decides today's midnight in upcoming mode.
    static EventQuery pageQuery(bool pastMode, int offset, const QDateTime& now);

    // Tests set the clock; the program uses the current time.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

Q_SIGNALS:
    void stateChanged();
    void noticeChanged();

protected:
    void attach() override;
    void opened() override { start(); }

private:
    void setNotice(const QString& key, const QString& text);

    bool m_ready = false; // attached to the station: loads may start
    EventListModel* m_events;
    std::function<QDateTime()> m_clock = [] { return QDateTime::currentDateTime(); };

    int m_total = 0;
    bool m_loading = true;
    bool m_loadingMore = false;
    bool m_pastMode = false;
    // The notice is a message key (translated when shown) or a raw error text.
    QString m_noticeKey;
    QString m_noticeText;
    // Bumped by every first-page load: a load whose number is no longer the
    // current one has been superseded and its outcome is dropped.
    quint64 m_generation = 0;
};

} // namespace lanyardo
