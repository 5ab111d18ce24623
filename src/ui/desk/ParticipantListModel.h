#pragma once

#include "PrintHistory.h"

#include <QAbstractListModel>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace lanyardo {

// The participants of the open event as last loaded, in the order received.
// What the search compares is worked out once per loaded list, never per
// keystroke: the four fields of every row, lower-cased, laid end to end in one
// text, so that a search is one scan over it. What a card shows is worked out
// when a card first asks for it: a list of 50,000 opens without doing it for
// rows nobody scrolls to.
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

    // What the search compares in some rows, in the form the model keeps it.
    // Made from the records alone, so that a long list's can be made off the
    // GUI thread (searchTextOf is safe on any thread).
    struct SearchText {
        QString text;                // per row its fields lower-cased, each ended by a separator
        QList<qsizetype> fieldStart; // in `text`: four per row, then its end
        QList<int> anyRows;          // the rows with at least one field
    };
    static SearchText searchTextOf(const QList<QJsonObject>& participants);

    void replace(QList<QJsonObject> participants);
    // More of the same list after its rows: what is shown, chosen or found
    // stays. `searchText` is searchTextOf(participants), made beforehand.
    void append(QList<QJsonObject> participants, const SearchText& searchText);
    void append(QList<QJsonObject> participants) { append(participants, searchTextOf(participants)); }
    const QList<QJsonObject>& participants() const { return m_participants; }

    // The rows that match `lowerQuery` by the search rule (matches), in order.
    // `among`, when given, holds every row that can match (the rows of a
    // query that `lowerQuery` extends): when they are few, only they are
    // looked at. Rows before `fromRow` are left out.
    QList<int> rowsMatching(QStringView lowerQuery, const QList<int>* among = nullptr, int fromRow = 0) const;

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
        bool made = false;
    };
    const Display& display(int row) const;
    // Adds the rows' records and search text after the rows there are.
    void add(QList<QJsonObject> participants, const SearchText& searchText);
    // Whether `lowerQuery` (not empty) lies inside one field of `row`,
    // looking from `from` on; `from` is in the row.
    bool rowContains(int row, qsizetype from, QStringView lowerQuery) const;

    QList<QJsonObject> m_participants;
    mutable QList<Display> m_display; // filled as cards ask
    // The search text: per row its four fields lower-cased, each followed by a
    // separator. A field is searched within its own bounds, so a query that
    // holds the separator cannot match across two fields.
    QString m_haystack;
    // Where each field starts: kSearchFields per row, then the text's end.
    QList<qsizetype> m_fieldStart{0};
    QList<int> m_anyRows; // the rows with at least one field: the empty query's result
    EventPrintSummary m_printed;
};

} // namespace lanyardo
