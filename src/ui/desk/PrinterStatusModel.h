#pragma once

#include <QAbstractListModel>
#include <QCoroTask>
#include <QDateTime>
#include <QQmlParserStatus>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class QTimer;

namespace lanyardo {

class Station;

// The selected printers as the dispatcher sees them, one row each in the
// order of the settings: jobs in flight, how and when the last job ended,
// whether the last two failed or timed out, and what the path reports of the
// printer (this computer's printers: state and reason). Rows change as the
// dispatcher's jobs start and end and as the path reports; besides, the
// chosen path is asked every few seconds whether it answers at all.
class PrinterStatusModel : public QAbstractListModel, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_MOC_INCLUDE("Station.h")
    // Set by the strip that creates it: the settings and the dispatcher are the station's.
    Q_PROPERTY(lanyardo::Station* station MEMBER m_station REQUIRED)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    Q_PROPERTY(bool anyFailing READ anyFailing NOTIFY anyFailingChanged)
    // Whether the print path that the settings choose answers: while it does
    // not, the whole strip says so (its printers cannot be told apart then).
    Q_PROPERTY(bool reachable READ reachable NOTIFY reachableChanged)
    // "printService" or "systemPrinters": which path the strip shows.
    Q_PROPERTY(QString pathName READ pathName NOTIFY reachableChanged)

public:
    enum Role {
        NameRole = Qt::UserRole + 1,
        JobsInFlightRole,
        LastOutcomeRole, // "", "printed", "failed", "timeout"
        LastOutcomeAtRole,
        LastFailureRole,
        FailingRole,
        // As the print path reports the printer itself (this computer's
        // printers; the print service reports none of it).
        PrinterStateRole, // "", "idle", "printing", "stopped"
        ProblemRole,      // "", "outOfLabels", "coverOpen", "labelJam", "offline", "stopped", "notAccepting"
        ProblemTextRole,  // the path's own words, e.g. "Out of labels"
        BlockedRole,      // stopped or refusing jobs
    };

    // How often the chosen path is asked whether it answers while printers are selected.
    static constexpr int kReachabilityCheckMs = 3000;

    explicit PrinterStatusModel(QObject* parent = nullptr); // for QML: follows the station once complete
    explicit PrinterStatusModel(Station* station, QObject* parent = nullptr);

    void classBegin() override {}
    void componentComplete() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QStringList& printers() const { return m_names; }
    bool anyFailing() const;
    bool reachable() const { return m_reachable; }
    QString pathName() const;
    // Asks the chosen path now whether it answers (the timer asks every few seconds).
    QCoro::Task<void> checkReachable();

Q_SIGNALS:
    void countChanged();
    void anyFailingChanged();
    void reachableChanged();
    // A selected printer's second failed or timed-out job in a row has just
    // ended, or its path has just reported it stopped or refusing jobs
    // (`problem` then says why, as ProblemRole does): once, until it prints
    // or takes jobs again.
    void printerTurnedRed(const QString& name, const QString& problem);

private:
    void dependenciesSet();
    void reloadPrinters();
    void onStatusChanged(const QString& name);

    Station* m_station = nullptr;
    QStringList m_names;
    bool m_anyFailing = false;
    bool m_reachable = true;
    bool m_checking = false;
    QTimer* m_reachabilityTimer;
};

} // namespace lanyardo
