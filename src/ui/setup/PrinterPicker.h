#pragma once

#include "ScreenController.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace lanyardo {

class PrinterChoiceModel;

// The wizard's last step: the printers the print service reports, to tick in
// the order the badges should go round. The selection starts as the stored
// printer names; names the service no longer reports stay in it unseen and
// are saved with it. Finishing writes the selection as the printer names;
// finishing and skipping both end with `completed`.
class PrinterPicker : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("PrinterChoiceModel.h")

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
    explicit PrinterPicker(Station* station, QObject* parent = nullptr);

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

protected:
    // The selection starts as the stored printer names.
    void attach() override;
    void opened() override { load(); }

private:
    void updateRows();

    PrinterChoiceModel* m_printers;
    QStringList m_reported;
    QStringList m_selection;
    bool m_loading = true;
    quint64 m_generation = 0; // a load replaced by a retry shows nothing
};

} // namespace lanyardo
