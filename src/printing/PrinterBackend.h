#pragma once

#include "SettingsRecords.h"

#include <QCoroTask>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace lanyardo {

// One badge on its way to a printer, the same for every attempt of a dispatch.
struct PrintJob {
    QString pdfBase64; // the rendered badge, one page
    PrinterSettings settings;
    QString title; // the job's name where the path shows one: the participant's name, plain
};

// One printer as a print path reports it. The print service names its
// printers and nothing more; the system's print system says how they are.
struct PrinterInfo {
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString makeAndModel MEMBER makeAndModel)
    Q_PROPERTY(QString description MEMBER description)
    Q_PROPERTY(QString state READ stateName)
    Q_PROPERTY(QStringList stateReasons MEMBER stateReasons)
    Q_PROPERTY(QString stateMessage MEMBER stateMessage)
    Q_PROPERTY(bool acceptingJobs MEMBER acceptingJobs)
    Q_PROPERTY(QStringList media MEMBER media)
    Q_PROPERTY(QString problem READ problemKey)
    Q_PROPERTY(QString problemText READ problemText)

public:
    enum class State { Unknown, Idle, Printing, Stopped };
    // What keeps a printer from printing, in the desk's terms.
    enum class Problem { None, OutOfLabels, CoverOpen, LabelJam, Offline, Stopped, NotAccepting, Other };

    QString name;
    QString makeAndModel;
    QString description; // the administrator's description of the printer
    State state = State::Unknown;
    QStringList stateReasons; // the print system's keywords, e.g. "media-empty-error"
    QString stateMessage;     // the print system's own text, as it gave it
    bool acceptingJobs = true;
    QStringList media; // the media it offers (PWG names); "custom_min_…"/"custom_max_…" bound a range

    // "", "idle", "printing", "stopped".
    QString stateName() const;
    Problem problem() const;
    // "", "outOfLabels", "coverOpen", "labelJam", "offline", "stopped", "notAccepting", "other":
    // the screens' message keys end so.
    QString problemKey() const;
    // The problem in English, e.g. "Out of labels", "Stopped: Cleaning the head".
    QString problemText() const;
    // Why a job on it failed, e.g. "Out of labels on Brother QL-820".
    QString failureText() const;
    // Stopped or refusing jobs: a job sent there would wait or bounce.
    bool blocked() const { return state == State::Stopped || !acceptingJobs; }

    bool operator==(const PrinterInfo&) const = default;
};

// What the dispatcher needs of a print path: is it there, which printers does
// it have, print one job on one of them. The print service is one path, the
// system's print system (CUPS) the other; the dispatcher's rules hold for both.
class PrinterBackend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The start of the dispatcher's log lines for this path ("QZ Tray", "CUPS").
    virtual QString logName() const = 0;
    // True when the path can take jobs now; never throws.
    virtual QCoro::Task<bool> ensureReachable() = 0;
    // The path's printers; empty on any failure, never throws.
    virtual QCoro::Task<QList<PrinterInfo>> printers() = 0;
    // Completes when the path reports the job done on `printer` (the print
    // service: taken; the system's print system: completed). Throws
    // lanyardo::Error: of kind TimedOut or OutcomeUnknown when the job reached
    // the path and its end is unknown (it may have printed), of any other kind
    // when it did not print.
    virtual QCoro::Task<void> printJob(QString printer, std::shared_ptr<const PrintJob> job) = 0;
    // How long a job that reached the path may take before its outcome counts as unknown.
    virtual std::chrono::milliseconds jobTimeLimit() const = 0;

    // The last state the path reported for `name`; nullopt when it reports none.
    virtual std::optional<PrinterInfo> knownState(const QString& name) const
    {
        Q_UNUSED(name)
        return std::nullopt;
    }
    // Keeps the printers' states current while on (printerStateChanged tells).
    virtual void watchPrinters(bool on) { Q_UNUSED(on) }

Q_SIGNALS:
    // A printer's reported state changed (it appeared or went away included).
    void printerStateChanged(const QString& name);

protected:
    // What ensureReachable found (empty: reachable). The printer strip asks
    // every few seconds, so "<logName> not available" is logged when the
    // failure changes, not at every ask.
    void noteReachability(const QString& failure);

private:
    QString m_saidFailure;
};

} // namespace lanyardo

Q_DECLARE_METATYPE(lanyardo::PrinterInfo)
