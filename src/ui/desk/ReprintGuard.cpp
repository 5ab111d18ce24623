/*
 * Holds at most one pending print behind a reprint question. ask stores the print only when the
 * participant's print summary has a last print or a timed-out newest attempt. question words that
 * stored print's history in the given language, and confirm or cancel clears it. Each change of
 * the pending print emits questionChanged, so a question on screen is read again.
 */
#include "ReprintGuard.h"

#include "Localisation.h"
#include "ParticipantListModel.h"

namespace lanyardo {

namespace {

const QLatin1StringView kId("id");

} // namespace

ReprintGuard::ReprintGuard(const ParticipantListModel* participants, QObject* parent)
    : QObject(parent)
    , m_participants(participants)
{
}

// The newest badge may be on paper though no printer said so (it did not
// answer in time, or the station closed while it printed): asked about too.
std::optional<LatestPrintAttempt> ReprintGuard::mayHavePrinted(const QJsonValue& participantId) const
{
    std::optional<LatestPrintAttempt> latest = m_participants->printSummary().latestAttempt(participantId);
    if (!latest || latest->outcome != PrintOutcome::Kind::TimedOut)
        return std::nullopt;
    return latest;
}

bool ReprintGuard::ask(const PendingPrint& print)
{
    const QJsonValue id = print.participant.value(kId);
    // With neither a recorded print nor a timed-out attempt, nothing is stored and the caller
    // prints at once; otherwise an unanswered pending print is replaced by this one.
    if (!m_participants->printSummary().lastPrint(id) && !mayHavePrinted(id))
        return false;
    m_pending = print;
    Q_EMIT questionChanged();
    return true;
}

QString ReprintGuard::question(const QString& language) const
{
    if (!m_pending)
        return {};
    const QJsonValue id = m_pending->participant.value(kId);
    const auto last = m_participants->printSummary().lastPrint(id);
    // With no recorded print, the question names the timed-out attempt, with its time and
    // printers; if that attempt is no longer the newest, the question is empty.
    if (!last) {
        const auto maybe = mayHavePrinted(id);
        if (!maybe)
            return {};
        return Localisation::translate(
            QStringLiteral("participants.mayHavePrinted"), language,
            {{QStringLiteral("time"), maybe->at.toLocalTime().toString(QStringLiteral("HH:mm"))},
             {QStringLiteral("printer"), maybe->printers.join(QStringLiteral(", "))}});
    }
    const QString time = last->lastPrintedAt.toLocalTime().toString(QStringLiteral("HH:mm"));
    // Another desk's badge names that desk ("... at Desk 3 on ...").
    const QString atDesk = last->lastDesk.isEmpty() ? QString() : QStringLiteral("AtDesk");
    // A viewer outcome, or no printer names, takes the Viewer key, which gets no printer argument.
    if (last->lastOutcome == PrintOutcome::Kind::Viewer || last->lastPrinters.isEmpty())
        return Localisation::translate(QStringLiteral("participants.alreadyPrinted%1Viewer").arg(atDesk), language,
                                       {{QStringLiteral("time"), time}, {QStringLiteral("desk"), last->lastDesk}});
    return Localisation::translate(QStringLiteral("participants.alreadyPrinted%1").arg(atDesk), language,
                                   {{QStringLiteral("time"), time},
                                    {QStringLiteral("desk"), last->lastDesk},
                                    {QStringLiteral("printer"), last->lastPrinters.join(QStringLiteral(", "))}});
}

std::optional<PendingPrint> ReprintGuard::confirm()
{
    // A moved-from optional stays engaged, hence the reset below; with nothing pending, nullopt
    // comes back and no signal is emitted.
    std::optional<PendingPrint> pending = std::move(m_pending);
    if (!pending)
        return std::nullopt;
    m_pending.reset();
    Q_EMIT questionChanged();
    return pending;
}

void ReprintGuard::cancel()
{
    if (!m_pending)
        return;
    m_pending.reset();
    Q_EMIT questionChanged();
}

} // namespace lanyardo
