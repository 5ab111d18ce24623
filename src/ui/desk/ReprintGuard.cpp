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

bool ReprintGuard::ask(const PendingPrint& print)
{
    if (!m_participants->printSummary().lastPrint(print.participant.value(kId)))
        return false;
    m_pending = print;
    Q_EMIT questionChanged();
    return true;
}

QString ReprintGuard::question(const QString& language) const
{
    if (!m_pending)
        return {};
    const auto last = m_participants->printSummary().lastPrint(m_pending->participant.value(kId));
    if (!last)
        return {};
    const QString time = last->lastPrintedAt.toLocalTime().toString(QStringLiteral("HH:mm"));
    if (last->lastOutcome == PrintOutcome::Kind::Viewer || last->lastPrinters.isEmpty())
        return Localisation::translate(QStringLiteral("participants.alreadyPrintedViewer"), language,
                                       {{QStringLiteral("time"), time}});
    return Localisation::translate(
        QStringLiteral("participants.alreadyPrinted"), language,
        {{QStringLiteral("time"), time}, {QStringLiteral("printer"), last->lastPrinters.join(QStringLiteral(", "))}});
}

std::optional<PendingPrint> ReprintGuard::confirm()
{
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
