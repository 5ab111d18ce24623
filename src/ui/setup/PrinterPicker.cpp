/*
 * Loads the printers of the stored print path and lists them through a PrinterChoiceModel, keeping
 * a selection that starts from the stored names; finish writes that selection back into the
 * printer settings. Each load bumps m_generation, so only the latest one updates the state.
 */
#include "PrinterPicker.h"

#include "AppStore.h"
#include "BackgroundTasks.h"
#include "PrintService.h"
#include "PrinterChoiceModel.h"
#include "Station.h"
#include "StationSetup.h"

#include <QPointer>

namespace lanyardo {

PrinterPicker::PrinterPicker(QObject* parent)
    : ScreenController(parent)
    , m_printers(new PrinterChoiceModel(this))
{
}

PrinterPicker::PrinterPicker(Station* station, QObject* parent)
    : PrinterPicker(parent)
{
    setStation(station);
}

void PrinterPicker::attach()
{
    m_selection = store()->badgeSettings().printer().printerNames;
}

bool PrinterPicker::canFinish() const
{
    // False only when a load has finished with printers reported and nothing selected.
    return m_loading || m_reported.isEmpty() || !m_selection.isEmpty();
}

void PrinterPicker::updateRows()
{
    // Only the reported printers are listed; earlier names stay in the selection unseen.
    m_printers->update(m_reported, m_selection, {});
    Q_EMIT stateChanged();
}

void PrinterPicker::load()
{
    tasks()->start(loadTask(), QStringLiteral("Loading the printers"));
}

QCoro::Task<void> PrinterPicker::loadTask()
{
    const quint64 generation = ++m_generation;
    m_loading = true;
    Q_EMIT stateChanged();
    QPointer<PrinterPicker> self(this);
    QStringList reported;
    // The printers of the path the station prints through.
    if (store()->badgeSettings().printer().printPath == PrintPath::SystemPrinters)
        reported = (co_await setup::listPathPrinters(station(), PrintPath::SystemPrinters)).names();
    else
        reported = co_await station()->printService()->listPrinters();
    // A load superseded by a newer one, or one that outlives the picker, changes nothing;
    // m_loading stays true until the newest load ends.
    if (!self || m_generation != generation)
        co_return;
    m_reported = reported;
    // With nothing chosen and exactly one printer reported, that printer is selected.
    if (m_selection.isEmpty() && m_reported.size() == 1)
        m_selection = m_reported;
    m_loading = false;
    updateRows();
}

void PrinterPicker::toggle(const QString& name)
{
    if (m_selection.contains(name))
        m_selection.removeAll(name);
    else
        m_selection.append(name);
    updateRows();
}

void PrinterPicker::finish()
{
    if (!canFinish())
        return;
    // Only the names change; the rest of the stored printer settings is kept.
    PrinterSettings printer = store()->badgeSettings().printer();
    printer.printerNames = m_selection;
    store()->setBadgeSettings(store()->badgeSettings().withPrinter(printer));
    Q_EMIT completed();
}

void PrinterPicker::skip()
{
    Q_EMIT completed();
}

} // namespace lanyardo
