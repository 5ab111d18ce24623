#include "ParticipantListModel.h"

#include "HttpService.h"
#include "PlatformRecords.h"

#include <QUrl>

namespace lanyardo {

namespace {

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
    const Display& display = m_display.at(row);
    switch (role) {
    case ParticipantRole:
        return m_participants.at(row).toVariantMap();
    case Qt::DisplayRole:
    case NameRole:
        return display.name;
    case InitialsRole:
        return display.initials;
    case SubtitleRole:
        return display.subtitle;
    case PictureRole:
        return display.picture;
    case SourceRowRole:
        return row;
    case PrintCountRole: {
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
    for (int row = 0; row < m_participants.size(); ++row) {
        if (samePlatformId(m_participants.at(row).value(QLatin1StringView("id")), entry.participantId))
            Q_EMIT dataChanged(index(row), index(row),
                               {PrintCountRole, LastPrintedAtRole, LastPrintersRole, LastOutcomeRole});
    }
}

void ParticipantListModel::replace(QList<QJsonObject> participants)
{
    QList<Display> display;
    QList<SearchFields> search;
    display.reserve(participants.size());
    search.reserve(participants.size());
    for (const QJsonObject& participant : std::as_const(participants)) {
        display.append({participantDisplayName(participant), initials(participant), subtitle(participant),
                        pictureUrl(participant)});
        search.append(searchFieldsOf(participant));
    }
    beginResetModel();
    m_participants = std::move(participants);
    m_display = std::move(display);
    m_search = std::move(search);
    endResetModel();
    Q_EMIT countChanged();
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
    return position.isEmpty() ? company : position + QStringLiteral(" • ") + company;
}

QString ParticipantListModel::pictureUrl(const QJsonObject& participant)
{
    // From the platform: a picture on the web, never a local file or a resource.
    const QString address = text(participant, QLatin1StringView("profilePicture"));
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
    if (lowerQuery.isEmpty())
        return fields.any;
    // An empty (missing) field cannot contain a non-empty query.
    return fields.firstName.contains(lowerQuery) || fields.lastName.contains(lowerQuery) ||
           fields.email.contains(lowerQuery) || fields.company.contains(lowerQuery);
}

} // namespace lanyardo
