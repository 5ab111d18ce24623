#pragma once

#include <QCoroTask>
#include <QObject>
#include <QQmlParserStatus>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace lanyardo {

class AppStore;
class BackgroundTasks;
class PrintService;
class PrinterChoiceModel;

// The wizard's last step: the printers the print service reports, to tick in
// the order the badges should go round. The selection starts as the stored
// printer names; names the service no longer reports stay in it unseen and
// are saved with it. Finishing writes the selection as the printer names;
// finishing and skipping both end with `completed`.
class PrinterPicker : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_MOC_INCLUDE("AppStore.h")
    Q_MOC_INCLUDE("BackgroundTasks.h")
    Q_MOC_INCLUDE("PrintService.h")
    Q_MOC_INCLUDE("PrinterChoiceModel.h")

    // Set by the view that creates it, from the Station.
    Q_PROPERTY(lanyardo::AppStore* store MEMBER m_store REQUIRED)
    Q_PROPERTY(lanyardo::PrintService* printService MEMBER m_printService REQUIRED)
    Q_PROPERTY(lanyardo::BackgroundTasks* tasks MEMBER m_tasks REQUIRED)

    Q_PROPERTY(PrinterChoiceModel* printers READ printers CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(QStringList selection READ selection NOTIFY stateChanged)
    // The primary button: "Save & Finish" with a selection, "Finish" without;
    // disabled only when printers were reported and none is selected.
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY stateChanged)
    Q_PROPERTY(bool canFinish READ canFinish NOTIFY stateChanged)

public:
    explicit PrinterPicker(QObject* parent = nullptr); // for QML: loads when complete
    // For C++ (tests): loads with `load()` or `loadTask()`.
    PrinterPicker(AppStore* store, PrintService* printService, BackgroundTasks* tasks, QObject* parent = nullptr);

    void classBegin() override {}
    void componentComplete() override;

    PrinterChoiceModel* printers() const { return m_printers; }
    bool loading() const { return m_loading; }
    QStringList selection() const { return m_selection; }
    bool hasSelection() const { return !m_selection.isEmpty(); }
    bool canFinish() const;

    Q_INVOKABLE void load();
    Q_INVOKABLE void toggle(const QString& name);
    Q_INVOKABLE void finish();
    Q_INVOKABLE void skip();

    QCoro::Task<void> loadTask();

Q_SIGNALS:
    void stateChanged();
    void completed();

private:
    void dependenciesSet();
    void updateRows();

    AppStore* m_store = nullptr;
    PrintService* m_printService = nullptr;
    BackgroundTasks* m_tasks = nullptr;
    PrinterChoiceModel* m_printers;
    QStringList m_reported;
    QStringList m_selection;
    bool m_loading = true;
    quint64 m_generation = 0; // a load replaced by a retry shows nothing
};

} // namespace lanyardo
