#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QQmlParserStatus>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace lanyardo {

class AppStore;
class PrintDispatcher;

// The selected printers as the dispatcher sees them, one row each in the
// order of the settings: jobs in flight, how and when the last job ended, and
// whether the last two failed or timed out. Nothing is asked of the print
// service for it; rows change as the dispatcher's jobs start and end.
class PrinterStatusModel : public QAbstractListModel, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_MOC_INCLUDE("AppStore.h")
    Q_MOC_INCLUDE("PrintDispatcher.h")
    Q_PROPERTY(lanyardo::AppStore* store MEMBER m_store REQUIRED)
    Q_PROPERTY(lanyardo::PrintDispatcher* dispatcher MEMBER m_dispatcher REQUIRED)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    Q_PROPERTY(bool anyFailing READ anyFailing NOTIFY anyFailingChanged)

public:
    enum Role {
        NameRole = Qt::UserRole + 1,
        JobsInFlightRole,
        LastOutcomeRole, // "", "printed", "failed", "timeout"
        LastOutcomeAtRole,
        LastFailureRole,
        FailingRole,
    };

    explicit PrinterStatusModel(QObject* parent = nullptr);
    PrinterStatusModel(AppStore* store, PrintDispatcher* dispatcher, QObject* parent = nullptr);

    void classBegin() override {}
    void componentComplete() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QStringList& printers() const { return m_names; }
    bool anyFailing() const;

Q_SIGNALS:
    void countChanged();
    void anyFailingChanged();
    // A selected printer's second failed or timed-out job in a row has just
    // ended: once, until it prints again.
    void printerTurnedRed(const QString& name);

private:
    void dependenciesSet();
    void reloadPrinters();
    void onStatusChanged(const QString& name);

    AppStore* m_store = nullptr;
    PrintDispatcher* m_dispatcher = nullptr;
    QStringList m_names;
    bool m_anyFailing = false;
};

} // namespace lanyardo
