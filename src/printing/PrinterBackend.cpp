/*
 * Turns a printer's reported state, keywords and message into one problem, a message key and
 * English texts, and logs a path's reachability failure only when it changes. problem() ranks
 * hardware keywords first, then the stopped state, then refusal of jobs, then any other
 * non-informational keyword. problemKey, problemText and failureText each switch on that one
 * result, so a new Problem value needs a case in all three.
 */
#include "PrinterBackend.h"

#include "PrintingLog.h"

namespace lanyardo {

namespace {

// Keywords that say what a printer does, not what keeps it from printing.
bool isInformational(const QString& reason)
{
    // Only "-report" and "-warning" keywords and the listed names count as informational, so an
    // "-error" keyword that hardwareProblem does not map ends up as Problem::Other.
    return reason == u"none" || reason.endsWith(u"-report") || reason.endsWith(u"-warning") || reason == u"paused" ||
           reason == u"moving-to-paused" || reason == u"connecting-to-device" || reason.startsWith(u"cups-");
}

QString withoutSeverity(const QString& reason)
{
    // Strips only the first suffix that matches, e.g. "media-empty-error" becomes "media-empty"; a
    // keyword without one of these suffixes comes back unchanged.
    for (const QLatin1StringView suffix :
         {QLatin1StringView("-error"), QLatin1StringView("-warning"), QLatin1StringView("-report")}) {
        if (reason.endsWith(suffix))
            return reason.chopped(suffix.size());
    }
    return reason;
}

PrinterInfo::Problem hardwareProblem(const QString& reason)
{
    const QString base = withoutSeverity(reason);
    // Matching on the base maps every severity of a keyword to the same problem, so
    // "offline-report" and "media-jam-warning" count too.
    if (base == u"media-empty" || base == u"media-needed")
        return PrinterInfo::Problem::OutOfLabels;
    if (base == u"cover-open" || base == u"door-open" || base == u"interlock-open")
        return PrinterInfo::Problem::CoverOpen;
    if (base == u"media-jam")
        return PrinterInfo::Problem::LabelJam;
    // The print system reports a printer that does not answer as "offline-report".
    if (base == u"offline" || base == u"shutdown" || base == u"timed-out")
        return PrinterInfo::Problem::Offline;
    return PrinterInfo::Problem::None;
}

QString withMessage(const QString& text, const QString& message)
{
    // An empty message leaves the text alone, e.g. "Stopped"; otherwise it becomes "Stopped:
    // Cleaning the head".
    return message.isEmpty() ? text : text + QStringLiteral(": ") + message;
}

} // namespace

QString PrinterInfo::stateName() const
{
    switch (state) {
    case State::Unknown:
        return {};
    case State::Idle:
        return QStringLiteral("idle");
    case State::Printing:
        return QStringLiteral("printing");
    case State::Stopped:
        return QStringLiteral("stopped");
    }
    return {};
}

PrinterInfo::Problem PrinterInfo::problem() const
{
    // A hardware keyword outranks the state, so a stopped printer that reports "media-jam-error"
    // gives LabelJam, not Stopped.
    for (const QString& reason : stateReasons) {
        if (const Problem found = hardwareProblem(reason); found != Problem::None)
            return found;
    }
    if (state == State::Stopped)
        return Problem::Stopped;
    if (!acceptingJobs)
        return Problem::NotAccepting;
    // Reached only when the printer is not stopped and accepts jobs; an unlisted keyword such as
    // "toner-low-error" gives Other.
    for (const QString& reason : stateReasons) {
        if (!isInformational(reason))
            return Problem::Other;
    }
    return Problem::None;
}

QString PrinterInfo::problemKey() const
{
    switch (problem()) {
    case Problem::None:
        return {};
    case Problem::OutOfLabels:
        return QStringLiteral("outOfLabels");
    case Problem::CoverOpen:
        return QStringLiteral("coverOpen");
    case Problem::LabelJam:
        return QStringLiteral("labelJam");
    case Problem::Offline:
        return QStringLiteral("offline");
    case Problem::Stopped:
        return QStringLiteral("stopped");
    case Problem::NotAccepting:
        return QStringLiteral("notAccepting");
    case Problem::Other:
        return QStringLiteral("other");
    }
    return {};
}

QString PrinterInfo::problemText() const
{
    switch (problem()) {
    case Problem::None:
        return {};
    case Problem::OutOfLabels:
        return QStringLiteral("Out of labels");
    case Problem::CoverOpen:
        return QStringLiteral("Cover open");
    case Problem::LabelJam:
        return QStringLiteral("Label jam");
    case Problem::Offline:
        return QStringLiteral("Printer offline");
    case Problem::Stopped:
        return withMessage(QStringLiteral("Stopped"), stateMessage);
    case Problem::NotAccepting:
        return withMessage(QStringLiteral("Not accepting jobs"), stateMessage);
    case Problem::Other:
        break;
    }
    // For Other the print system's message is preferred, then the first non-informational keyword
    // as given, suffix kept.
    if (!stateMessage.isEmpty())
        return stateMessage;
    for (const QString& reason : stateReasons) {
        if (!isInformational(reason))
            return reason;
    }
    return {};
}

QString PrinterInfo::failureText() const
{
    switch (problem()) {
    case Problem::None:
        return {};
    case Problem::OutOfLabels:
    case Problem::CoverOpen:
    case Problem::LabelJam:
        return problemText() + QStringLiteral(" on ") + name;
    case Problem::Offline:
        return QStringLiteral("Printer offline: ") + name;
    case Problem::Stopped:
        return withMessage(name + QStringLiteral(" is stopped"), stateMessage);
    case Problem::NotAccepting:
        return withMessage(name + QStringLiteral(" does not accept jobs"), stateMessage);
    case Problem::Other:
        break;
    }
    // For Other this joins the name and problemText, e.g. "QL-820: toner-low-error".
    return name + QStringLiteral(": ") + problemText();
}

void PrinterBackend::noteReachability(const QString& failure)
{
    // Storing every failure, the empty one included, resets the memory after a recovery, so the
    // same failure is logged again when it returns.
    if (!failure.isEmpty() && failure != m_saidFailure)
        qCWarning(lcPrinting).noquote() << logName() << "not available:" << failure;
    m_saidFailure = failure;
}

} // namespace lanyardo
