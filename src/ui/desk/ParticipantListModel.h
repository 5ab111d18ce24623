#pragma once

#include "PrintHistory.h"

#include <QAbstractListModel>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace lanyardo {

// The participants of the open event as last loaded, in the order received,
// with what the cards show and what the search compares worked out once per
// loaded list, never per keystroke.
class ParticipantListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by ParticipantListScreen")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    enum Role {
        ParticipantRole = Qt::UserRole + 1,
        NameRole,
        InitialsRole,
        SubtitleRole,
        PictureRole,
        SourceRowRole,
        // The print history's marks: badges printed on a printer, and the
        // newest badge's time, printers and outcome ("printed", "viewer",
        // "failed", "timeout").
        PrintCountRole,
        LastPrintedAtRole,
        LastPrintersRole,
        LastOutcomeRole,
    };

    // The four fields the search looks in, lower-cased; a field that is
    // missing or not text is empty.
    struct SearchFields {
        QString firstName;
        QString lastName;
        QString email;
        QString company;
        bool any = false; // at least one of the four is there
    };

    explicit ParticipantListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void replace(QList<QJsonObject> participants);
    const QList<QJsonObject>& participants() const { return m_participants; }
    const QList<SearchFields>& searchFields() const { return m_search; }

    // The event's printed badges, as the history gave them; kept across reloads.
    void setPrintSummary(EventPrintSummary summary);
    // A badge written to the history since (or, with `otherDesk`, one that
    // another desk printed): its participant's mark changes.
    void addPrinted(const PrintHistoryEntry& entry, const QString& otherDesk = {});
    const EventPrintSummary& printSummary() const { return m_printed; }

    // The card's texts besides the name (participantDisplayName).
    // The first character of the first name and of the last name.
    static QString initials(const QJsonObject& participant);
    // "Head of Innovation • Acme Corporation"; "CTO • " without a company.
    static QString subtitle(const QJsonObject& participant);
    // The portrait's address when it is one the program may fetch, else "".
    static QString pictureUrl(const QJsonObject& participant);
    static SearchFields searchFieldsOf(const QJsonObject& participant);
    // The search rule: `lowerQuery` is the query lower-cased, not trimmed.
    static bool matches(const SearchFields& fields, const QString& lowerQuery);

Q_SIGNALS:
    void countChanged();

private:
    struct Display {
        QString name;
        QString initials;
        QString subtitle;
        QString picture;
    };
    QList<QJsonObject> m_participants;
    QList<Display> m_display;
    QList<SearchFields> m_search;
    EventPrintSummary m_printed;
};

} // namespace lanyardo
