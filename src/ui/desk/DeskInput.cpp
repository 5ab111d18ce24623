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
#include <QRegularExpression>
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
    , m_clock([this] { return m_elapsed.elapsed(); })
{
    m_elapsed.start();
    // A new search result: the highlight starts again.
    connect(shown, &ParticipantFilterModel::queryChanged, this, [this] {
        noteQuery(m_shown->query());
        setHighlightedRow(-1);
    });
    connect(shown, &QAbstractItemModel::modelReset, this, [this] { setHighlightedRow(-1); });
}

void DeskInput::noteQuery(const QString& query)
{
    const qint64 now = m_clock();
    if (query.isEmpty()) {
        m_keyGapsMs = 0;
        m_keyGaps = 0;
        m_editedByHand = false;
    } else if (query.size() == m_lastQuery.size() + 1 && query.startsWith(m_lastQuery)) {
        if (!m_lastQuery.isEmpty()) {
            m_keyGapsMs += now - m_lastKeyAt;
            ++m_keyGaps;
        }
        m_lastKeyAt = now;
    } else {
        m_editedByHand = true;
    }
    m_lastQuery = query;
}

bool DeskInput::looksLikeCode(const QString& code) const
{
    if (code.contains(QLatin1StringView("://")))
        return true;
    // Ticket ids: letters, digits and dashes, with a digit; a name or an
    // e-mail address has other characters or no digit.
    static const QRegularExpression ticketLike(QStringLiteral("^(?=.*[0-9])[A-Za-z0-9_-]+$"));
    if (ticketLike.match(code).hasMatch())
        return true;
    // A scanner types a code of any form far faster than a person, without a correction.
    return !m_editedByHand && m_keyGaps >= 3 && m_keyGapsMs <= kScannerKeyGapMs * m_keyGaps;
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

bool DeskInput::emitScanned(const QString& code, const QString& platformUrl)
{
    QJsonObject ticket;
    const std::optional<QJsonObject> participant =
        code.isEmpty() ? std::nullopt : scannedParticipant(code, platformUrl, &ticket);
    if (!participant)
        return false;
    // The scan rule of scan-to-print: a ticket's own personalization.
    Q_EMIT scanned(*participant, ticket.isEmpty() ? QString() : ScanToPrint::personalization(ticket, *participant),
                   code);
    return true;
}

void DeskInput::submit(const QString& text, const QString& platformUrl)
{
    const QString code = jsTrim(text);
    if (emitScanned(code, platformUrl))
        return;
    if (m_highlightedRow >= 0) {
        Q_EMIT rowChosen(m_highlightedRow);
        return;
    }
    const int rows = m_shown->rowCount();
    if (rows == 1)
        Q_EMIT rowChosen(0);
    else if (rows == 0 && !code.isEmpty() && looksLikeCode(code))
        Q_EMIT unknownCode(code);
}

void DeskInput::submitCode(const QString& text, const QString& platformUrl)
{
    const QString code = jsTrim(text);
    if (!code.isEmpty() && !emitScanned(code, platformUrl))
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
