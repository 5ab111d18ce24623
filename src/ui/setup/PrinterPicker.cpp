#include "PrinterPicker.h"

#include "AppStore.h"
#include "BackgroundTasks.h"
#include "PrintService.h"
#include "PrinterChoiceModel.h"

#include <QPointer>

namespace lanyardo {

PrinterPicker::PrinterPicker(QObject* parent)
    : QObject(parent)
    , m_printers(new PrinterChoiceModel(this))
{
}

PrinterPicker::PrinterPicker(AppStore* store, PrintService* printService, BackgroundTasks* tasks, QObject* parent)
    : PrinterPicker(parent)
{
    m_store = store;
    m_printService = printService;
    m_tasks = tasks;
    dependenciesSet();
}

void PrinterPicker::dependenciesSet()
{
    m_selection = m_store->badgeSettings().printer().printerNames;
}

void PrinterPicker::componentComplete()
{
    dependenciesSet();
    load();
}

bool PrinterPicker::canFinish() const
{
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
    m_tasks->start(loadTask(), QStringLiteral("Loading the printers"));
}

QCoro::Task<void> PrinterPicker::loadTask()
{
    const quint64 generation = ++m_generation;
    m_loading = true;
    Q_EMIT stateChanged();
    QPointer<PrinterPicker> self(this);
    PrintService* service = m_printService;
    const QStringList reported = co_await service->listPrinters();
    if (!self || m_generation != generation)
        co_return;
    m_reported = reported;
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
    Json names = Json::array();
    for (const QString& name : std::as_const(m_selection))
        names.push_back(name.toStdString());
    m_store->setBadgeSettings(m_store->badgeSettings().withPrinterField("printerNames", std::move(names)));
    Q_EMIT completed();
}

void PrinterPicker::skip()
{
    Q_EMIT completed();
}

} // namespace lanyardo
