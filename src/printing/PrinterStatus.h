#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

namespace lanyardo {

// What the dispatcher knows of one printer: the jobs it has in flight, how its
// last job ended and what its print path last reported of it. Kept for the
// life of the program, never saved.
struct PrinterStatus {
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(int jobsInFlight MEMBER jobsInFlight)
    Q_PROPERTY(QString lastOutcome READ lastOutcomeName)
    Q_PROPERTY(QDateTime lastOutcomeAt MEMBER lastOutcomeAt)
    Q_PROPERTY(QString lastFailure MEMBER lastFailure)
    Q_PROPERTY(bool failing READ failing)
    Q_PROPERTY(QString printerState MEMBER printerState)
    Q_PROPERTY(QString problem MEMBER problem)
    Q_PROPERTY(QString problemText MEMBER problemText)
    Q_PROPERTY(bool blocked MEMBER blocked)

public:
    enum class Outcome {
        None,     // no job has ended on it yet
        Printed,  // the service took the job
        Failed,   // refused, or lost before an answer
        TimedOut, // sent, and no answer (in time, or at all): it may have printed
    };

    QString name;
    int jobsInFlight = 0;
    Outcome lastOutcome = Outcome::None;
    QDateTime lastOutcomeAt;
    QString lastFailure; // the last failed or timed-out job's reason
    int failuresInRow = 0;
    // How the print path reports the printer itself, where it does (the
    // system's printers; the print service reports nothing of the kind):
    QString printerState; // "", "idle", "printing", "stopped"
    QString problem;      // PrinterInfo::problemKey(): "", "outOfLabels", "coverOpen", ...
    QString problemText;  // the problem in English, e.g. "Out of labels"
    bool blocked = false; // stopped or refusing jobs

    // The last two jobs failed or timed out, or the printer cannot take a job
    // now: it needs a look.
    bool failing() const { return failuresInRow >= 2 || blocked; }
    // "", "printed", "failed", "timeout".
    QString lastOutcomeName() const;

    bool operator==(const PrinterStatus&) const = default;
};

} // namespace lanyardo

Q_DECLARE_METATYPE(lanyardo::PrinterStatus)
