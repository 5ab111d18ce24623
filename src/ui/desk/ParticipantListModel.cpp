/*
 * Exposes the loaded participant records to views through roles, building each row's display texts
 * on first use and reading print marks from an EventPrintSummary. Search runs over one lowercased
 * text: each row's first name, last name, e-mail and company, each ended by a NUL, with
 * m_fieldStart holding every field's offset and one final end offset. replace and append both
 * extend that text through add, and rowsMatching and rowContains read only the text and offsets.
 */
#include "ParticipantListModel.h"

#include "HttpService.h"
#include "PlatformRecords.h"

#include <QUrl>

#include <algorithm>
#include <cstring>

namespace lanyardo {

namespace {

// Fields per row, in the order first name, last name, e-mail, company: field k of row r starts at
// m_fieldStart[r * 4 + k], and row r ends where row r + 1 begins.
constexpr qsizetype kSearchFields = 4;
// Ends each field in the search text; see rowContains for a query holding it.
constexpr QChar kFieldEnd = u'\0';

// A missing key, a number or null gives an empty text, which search treats as an empty field.
QString text(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

QString companyName(const QJsonObject& participant)
{
    return text(participant.value(QLatin1StringView("company")).toObject(), QLatin1StringView("name"));
}

// The first character, a surrogate pair kept whole.
QString firstCharacter(const QString& text)
{
    if (text.isEmpty())
        return {};
    // A high surrogate that ends the text has no partner and comes alone.
    return text.left(text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1);
}

} // namespace

ParticipantListModel::ParticipantListModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

int ParticipantListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_participants.size());
}

QVariant ParticipantListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const int row = index.row();
    switch (role) {
    case ParticipantRole:
        return m_participants.at(row).toVariantMap();
    case Qt::DisplayRole:
    case NameRole:
        return display(row).name;
    case InitialsRole:
        return display(row).initials;
    case SubtitleRole:
        return display(row).subtitle;
    case PictureRole:
        return display(row).picture;
    case SourceRowRole:
        return row;
    case PrintCountRole: {
        // The count comes from lastPrint, while the three roles below read latestAttempt; no
        // record gives 0.
        const auto last = m_printed.lastPrint(m_participants.at(row).value(QLatin1StringView("id")));
        return last ? last->count : 0;
    }
    case LastPrintedAtRole:
    case LastPrintersRole:
    case LastOutcomeRole: {
        // The newest badge of any outcome: the card's mark says how it ended.
        const auto latest = m_printed.latestAttempt(m_participants.at(row).value(QLatin1StringView("id")));
        if (!latest)
            return {};
        if (role == LastPrintedAtRole)
            return latest->at.toLocalTime();
        if (role == LastPrintersRole)
            return latest->printers;
        return PrintOutcome::kindName(latest->outcome);
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> ParticipantListModel::roleNames() const
{
    return {{ParticipantRole, "participant"},   {NameRole, "name"},
            {InitialsRole, "initials"},         {SubtitleRole, "subtitle"},
            {PictureRole, "picture"},           {SourceRowRole, "sourceRow"},
            {PrintCountRole, "printCount"},     {LastPrintedAtRole, "lastPrintedAt"},
            {LastPrintersRole, "lastPrinters"}, {LastOutcomeRole, "lastOutcome"}};
}

void ParticipantListModel::setPrintSummary(EventPrintSummary summary)
{
    m_printed = std::move(summary);
    if (!m_participants.isEmpty())
        Q_EMIT dataChanged(index(0), index(rowCount() - 1),
                           {PrintCountRole, LastPrintedAtRole, LastPrintersRole, LastOutcomeRole});
}

void ParticipantListModel::addPrinted(const PrintHistoryEntry& entry, const QString& otherDesk)
{
    if (otherDesk.isEmpty())
        m_printed.add(entry);
    else
        m_printed.addFromDesk(entry, otherDesk);
    // Every row whose id matches is signalled, so duplicate records of one participant all update.
    for (int row = 0; row < m_participants.size(); ++row) {
        if (samePlatformId(m_participants.at(row).value(QLatin1StringView("id")), entry.participantId))
            Q_EMIT dataChanged(index(row), index(row),
                               {PrintCountRole, LastPrintedAtRole, LastPrintersRole, LastOutcomeRole});
    }
}

void ParticipantListModel::replace(QList<QJsonObject> participants)
{
    const SearchText searchText = searchTextOf(participants);
    beginResetModel();
    m_participants.clear();
    m_display.clear();
    m_haystack.clear();
    // The empty text's end, 0, which add removes and replaces with the batch's own offsets.
    m_fieldStart = {0};
    m_anyRows.clear();
    add(std::move(participants), searchText);
    endResetModel();
    Q_EMIT countChanged();
}

void ParticipantListModel::append(QList<QJsonObject> participants, const SearchText& searchText)
{
    // Returns early because an empty batch has no valid insert range, and no signal is sent.
    if (participants.isEmpty())
        return;
    const int first = rowCount();
    beginInsertRows({}, first, first + int(participants.size()) - 1);
    add(std::move(participants), searchText);
    endInsertRows();
    Q_EMIT countChanged();
}

ParticipantListModel::SearchText ParticipantListModel::searchTextOf(const QList<QJsonObject>& participants)
{
    SearchText searchText;
    searchText.fieldStart.reserve(participants.size() * kSearchFields + 1);
    for (qsizetype row = 0; row < participants.size(); ++row) {
        const SearchFields fields = searchFieldsOf(participants.at(row));
        for (const QString* field : {&fields.firstName, &fields.lastName, &fields.email, &fields.company}) {
            // Each start is taken before the field and its NUL are appended; an empty field still
            // takes one NUL, so its start is its separator's index.
            searchText.fieldStart.append(searchText.text.size());
            searchText.text.append(*field);
            searchText.text.append(kFieldEnd);
        }
        if (fields.any)
            searchText.anyRows.append(int(row));
    }
    // The closing end, so start[(r + 1) * 4] is readable for every row, the last included.
    searchText.fieldStart.append(searchText.text.size());
    return searchText;
}

void ParticipantListModel::add(QList<QJsonObject> participants, const SearchText& searchText)
{
    // searchText must come from searchTextOf on exactly these participants; its offsets and
    // anyRows count from the batch's first row.
    Q_ASSERT(searchText.fieldStart.size() == participants.size() * kSearchFields + 1);
    const int firstRow = int(m_participants.size());
    const qsizetype offset = m_haystack.size();
    // The stored end equals the batch's first start once shifted by offset, so dropping it leaves
    // one entry per field plus one end. Example: after 14 characters, the batch's starts 0, 4 and
    // so on become 14, 18 and so on.
    m_fieldStart.removeLast(); // the text's end, which the new rows' starts follow
    m_fieldStart.reserve(m_fieldStart.size() + searchText.fieldStart.size());
    for (const qsizetype start : searchText.fieldStart)
        m_fieldStart.append(offset + start);
    m_haystack.append(searchText.text);
    for (const int row : searchText.anyRows)
        m_anyRows.append(firstRow + row);
    m_participants.append(std::move(participants));
    m_display.resize(m_participants.size());
}

const ParticipantListModel::Display& ParticipantListModel::display(int row) const
{
    Display& display = m_display[row];
    if (!display.made) {
        const QJsonObject& participant = m_participants.at(row);
        display = {participantDisplayName(participant), initials(participant), subtitle(participant),
                   pictureUrl(participant), true};
    }
    return display;
}

QList<int> ParticipantListModel::rowsMatching(QStringView lowerQuery, const QList<int>* among, int fromRow) const
{
    QList<int> rows;
    if (lowerQuery.isEmpty()) {
        const auto first = std::lower_bound(m_anyRows.cbegin(), m_anyRows.cend(), fromRow);
        // anyRows is ascending, so lower_bound finds the first row at or after fromRow; when none
        // is dropped, the whole list is returned as it stands.
        return first == m_anyRows.cbegin() ? m_anyRows : QList<int>(first, m_anyRows.cend());
    }
    // Row by row costs more per row than one scan over the text.
    if (among && among->size() < (m_participants.size() - fromRow) / 2) {
        for (const int row : *among) {
            if (row >= fromRow && rowContains(row, m_fieldStart.at(row * kSearchFields), lowerQuery))
                rows.append(row);
        }
        return rows;
    }
    // One scan over the whole text for the query's first character; each row
    // it lands in is looked at once.
    const QStringView all(m_haystack);
    const qsizetype* start = m_fieldStart.constData();
    // One character other than the separator lies in a field wherever it is found.
    const bool hitIsMatch = lowerQuery.size() == 1 && lowerQuery.front() != kFieldEnd;
    int row = fromRow;
    for (qsizetype at = start[fromRow * kSearchFields];;) {
        const qsizetype hit = all.indexOf(lowerQuery.front(), at);
        if (hit < 0)
            break;
        // Moves row up to the row whose text holds hit; the final end offset exceeds every hit, so
        // row stays in range.
        while (start[(row + 1) * kSearchFields] <= hit)
            ++row;
        if (hitIsMatch || rowContains(row, hit, lowerQuery))
            rows.append(row);
        // Jumps to the next row, so each row is added at most once and in ascending order.
        // Example: with first names ann and bo and last names empty and nan, row 1 starts at 7 and
        // its last name spans 10 to 12, so the query an hits 0 in row 0, then from 7 hits 11 in
        // row 1.
        at = start[(row + 1) * kSearchFields];
    }
    return rows;
}

bool ParticipantListModel::rowContains(int row, qsizetype from, QStringView lowerQuery) const
{
    const qsizetype* start = m_fieldStart.constData() + row * kSearchFields;
    const QStringView text(m_haystack.constData(), start[kSearchFields]); // up to the row's end
    const qsizetype length = lowerQuery.size();
    for (qsizetype at = from;;) {
        const qsizetype hit = text.indexOf(lowerQuery.front(), at);
        if (hit < 0)
            return false;
        qsizetype field = kSearchFields - 1;
        // Steps back from the last field to the one holding hit; an empty field starts at its own
        // separator, so a hit there lands in it.
        while (start[field] > hit)
            --field;
        const qsizetype fieldEnd = start[field + 1] - 1; // its separator
        // The match must end before the field's separator, so no query spans two fields and a
        // query starting with NUL never matches a separator; for a one-character query memcmp
        // compares nothing and returns 0.
        if (hit + length <= fieldEnd &&
            std::memcmp(text.data() + hit + 1, lowerQuery.data() + 1, size_t(length - 1) * sizeof(QChar)) == 0)
            return true;
        at = hit + 1;
    }
}

QString ParticipantListModel::initials(const QJsonObject& participant)
{
    return firstCharacter(text(participant, QLatin1StringView("firstName"))) +
           firstCharacter(text(participant, QLatin1StringView("lastName")));
}

QString ParticipantListModel::subtitle(const QJsonObject& participant)
{
    const QString position = text(participant, QLatin1StringView("position"));
    const QString company = companyName(participant);
    // Example: position CTO and company Lab give CTO • Lab; without a position the company stands
    // alone, possibly empty.
    return position.isEmpty() ? company : position + QStringLiteral(" • ") + company;
}

QString ParticipantListModel::pictureUrl(const QJsonObject& participant)
{
    // From the platform: a picture on the web, never a local file or a resource.
    const QString address = text(participant, QLatin1StringView("profilePicture"));
    // StrictMode rejects malformed addresses, and whatever isImageUrl refuses shows as no picture.
    return !address.isEmpty() && HttpService::isImageUrl(QUrl(address, QUrl::StrictMode)) ? address : QString();
}

ParticipantListModel::SearchFields ParticipantListModel::searchFieldsOf(const QJsonObject& participant)
{
    SearchFields fields;
    fields.firstName = text(participant, QLatin1StringView("firstName")).toLower();
    fields.lastName = text(participant, QLatin1StringView("lastName")).toLower();
    fields.email = text(participant, QLatin1StringView("email")).toLower();
    fields.company = companyName(participant).toLower();
    fields.any = !fields.firstName.isEmpty() || !fields.lastName.isEmpty() || !fields.email.isEmpty() ||
                 !fields.company.isEmpty();
    return fields;
}

bool ParticipantListModel::matches(const SearchFields& fields, const QString& lowerQuery)
{
    // Checks one participant's fields directly, without the shared text; an empty query matches
    // only when some field is non-empty.
    if (lowerQuery.isEmpty())
        return fields.any;
    // An empty (missing) field cannot contain a non-empty query.
    return fields.firstName.contains(lowerQuery) || fields.lastName.contains(lowerQuery) ||
           fields.email.contains(lowerQuery) || fields.company.contains(lowerQuery);
}

} // namespace lanyardo
