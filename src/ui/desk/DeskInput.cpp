#include "DeskInput.h"

#include "BadgeRules.h"
#include "Error.h"
#include "JsonFields.h"
#include "ParticipantFilterModel.h"
#include "ParticipantListModel.h"
#include "PlatformRecords.h"
#include "PlatformUrl.h"
#include "ScanToPrint.h"

#include <QJsonArray>
#include <QUrl>

#include <algorithm>

namespace lanyardo {

namespace {

const QLatin1StringView kId("id");

} // namespace

DeskInput::DeskInput(const ParticipantListModel* participants, const ParticipantFilterModel* shown,
                     const ScanToPrint* scan, QObject* parent)
    : QObject(parent)
    , m_participants(participants)
    , m_shown(shown)
    , m_scan(scan)
{
    // A new search result: the highlight starts again.
    connect(shown, &ParticipantFilterModel::queryChanged, this, [this] { setHighlightedRow(-1); });
    connect(shown, &QAbstractItemModel::modelReset, this, [this] { setHighlightedRow(-1); });
}

void DeskInput::setHighlightedRow(int row)
{
    if (row == m_highlightedRow)
        return;
    m_highlightedRow = row;
    Q_EMIT highlightedRowChanged();
}

void DeskInput::moveHighlight(int steps)
{
    const int rows = m_shown->rowCount();
    if (rows == 0 || steps == 0) {
        setHighlightedRow(-1);
        return;
    }
    // From nothing, Down starts at the top and Up at the bottom.
    const int from = m_highlightedRow >= 0 ? m_highlightedRow : (steps > 0 ? -1 : rows);
    setHighlightedRow(std::clamp(from + steps, 0, rows - 1));
}

void DeskInput::submit(const QString& text, const QString& platformUrl)
{
    const QString code = jsTrim(text);
    QJsonObject ticket;
    if (const std::optional<QJsonObject> participant =
            code.isEmpty() ? std::nullopt : scannedParticipant(code, platformUrl, &ticket)) {
        // The scan rule of scan-to-print: a ticket's own personalization.
        Q_EMIT scanned(*participant, ticket.isEmpty() ? QString() : ScanToPrint::personalization(ticket, *participant));
        return;
    }
    if (m_highlightedRow >= 0) {
        Q_EMIT rowChosen(m_highlightedRow);
        return;
    }
    const int rows = m_shown->rowCount();
    if (rows == 1)
        Q_EMIT rowChosen(0);
    else if (rows == 0 && !code.isEmpty())
        Q_EMIT unknownCode(code);
}

std::optional<QJsonObject> DeskInput::scannedParticipant(const QString& code, const QString& platformUrl,
                                                         QJsonObject* ticket) const
{
    // A ticket id, as the platform gives it: a number is read as its text.
    for (const QJsonObject& participant : m_participants->participants()) {
        const QJsonArray entries = participant.value(QLatin1StringView("tickets")).toArray();
        for (const QJsonValue& entry : entries) {
            if (json::scalarText(entry.toObject().value(kId)) == code) {
                // The platform's ticket record carries the personalization; the
                // participant's entry is all there is for a ticket not yet fetched.
                *ticket = m_scan->knownTicket(entry.toObject().value(kId), entry.toObject());
                return ticketHolder(m_participants->participants(), *ticket);
            }
        }
    }
    // A badge's QR code: the platform's origin, "/users/", the name's slug and
    // the participant's id, percent-encoded (see participantProfileUrl).
    QString origin;
    try {
        origin = platformOrigin(platformUrl);
    } catch (const Error&) {
        return std::nullopt;
    }
    const QString prefix = origin + QLatin1StringView("/users/");
    if (origin.isEmpty() || !code.startsWith(prefix))
        return std::nullopt;
    const QStringList segments = code.mid(prefix.size()).split(u'/');
    if (segments.size() != 2 || segments.at(0).isEmpty() || segments.at(1).isEmpty())
        return std::nullopt;
    const QString id = QUrl::fromPercentEncoding(segments.at(1).toUtf8());
    for (const QJsonObject& participant : m_participants->participants()) {
        if (json::scalarText(participant.value(kId)) == id)
            return participant;
    }
    return std::nullopt;
}

} // namespace lanyardo
