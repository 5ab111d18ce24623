#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

namespace lanyardo {

// What the dispatcher knows of one printer: the jobs it has in flight and how
// its last job ended. Kept for the life of the program, never saved.
struct PrinterStatus {
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(int jobsInFlight MEMBER jobsInFlight)
    Q_PROPERTY(QString lastOutcome READ lastOutcomeName)
    Q_PROPERTY(QDateTime lastOutcomeAt MEMBER lastOutcomeAt)
    Q_PROPERTY(QString lastFailure MEMBER lastFailure)
    Q_PROPERTY(bool failing READ failing)

public:
    enum class Outcome {
        None,     // no job has ended on it yet
        Printed,  // the service took the job
        Failed,   // refused, or lost before an answer
        TimedOut, // sent, but no answer in time: it may have printed
    };

    QString name;
    int jobsInFlight = 0;
    Outcome lastOutcome = Outcome::None;
    QDateTime lastOutcomeAt;
    QString lastFailure; // the last failed or timed-out job's reason
    int failuresInRow = 0;

    // The last two jobs failed or timed out: the printer needs a look.
    bool failing() const { return failuresInRow >= 2; }
    // "", "printed", "failed", "timeout".
    QString lastOutcomeName() const;

    bool operator==(const PrinterStatus&) const = default;
};

} // namespace lanyardo

Q_DECLARE_METATYPE(lanyardo::PrinterStatus)
