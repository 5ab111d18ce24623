#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QString>

namespace lanyardo::sandbox {

// The demo platform's content: events of the demo account (upcoming and past,
// one with 60 participants and one with 5,000), their participants and
// tickets, and the instance's theme. Built deterministically, dates relative
// to the moment of building. Image URLs point at the sandbox's /media/ paths.
class SandboxPlatformData {
public:
    SandboxPlatformData(QString baseUrl, QDateTime now);

    QJsonArray events;       // every event, organised or not
    QSet<QString> organised; // ids (text form) the demo account organises
    QJsonObject theme;
    QJsonValue smallEventId;
    QJsonValue largeEventId;

    void addUpcomingEvents(int count);
    // A congress tomorrow with `participants` generated people; returns its id.
    QJsonValue addCongress(int participants);
    void clearEvents();
    bool hasEvent(const QString& eventId) const { return m_lists.contains(eventId); }
    // An event's participants and tickets, made on first use (5,000 take a while).
    QJsonArray& participantsOf(const QString& eventId);
    QJsonArray& ticketsOf(const QString& eventId);
    // The start used for filtering and ordering: startTime, else startDate.
    static QDateTime eventStart(const QJsonObject& event);
    static QString idText(const QJsonValue& id);

private:
    QJsonObject makeEvent(const QJsonValue& id, const QString& name, const QDateTime& start, int days,
                          const QString& location, int imageNumber, const QString& logo, const QString& colour) const;
    QJsonObject makeParticipant(int userNumber, const QJsonValue& id, qint64 ticketId, int eventIndex) const;
    void addParticipants(const QJsonValue& eventId, const QList<int>& userNumbers, int eventIndex,
                         bool textIds = false);
    // The cases a check-in desk meets among the small event's tickets.
    void addDeskCases(const QString& eventId);
    struct Lists {
        QJsonValue eventId;
        QList<int> userNumbers;
        int eventIndex = 0;
        bool textIds = false;
        qint64 firstTicketId = 0;
        bool made = false;
        QJsonArray participants;
        QJsonArray tickets;
    };
    Lists& made(const QString& eventId);

    QHash<QString, Lists> m_lists; // by event id text
    QString m_baseUrl;
    QDateTime m_now;
    int m_nextEventId = 4300;
    qint64 m_nextTicketId = 900001;
};

} // namespace lanyardo::sandbox
