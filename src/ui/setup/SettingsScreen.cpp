/*
 * Backs the settings screen: the setters read the stored BadgeSettings, change one field and write
 * the whole back, and the settings getters read the store again, so the screen keeps no copy of
 * the settings. The printers of the current print path, their media and whether the path was
 * reachable come only from refreshTask. Orphans, printer rows, the strategy switch and the label
 * size options are derived from them and the stored printer names. attach wires the store and
 * dispatcher signals, open starts the printer refresh and the theme load, and both loads drop
 * their results once the screen is gone.
 */
#include "SettingsScreen.h"

#include "AppStore.h"
#include "BackgroundTasks.h"
#include "BadgeModel.h"
#include "BadgeRules.h"
#include "CertificateSaver.h"
#include "Error.h"
#include "JsonWriter.h"
#include "Localisation.h"
#include "OfflineCache.h"
#include "PlatformApiClient.h"
#include "PrintDispatcher.h"
#include "PrintService.h"
#include "PrinterChoiceModel.h"
#include "SharedDeskForm.h"
#include "Station.h"
#include "StationSetup.h"

#include <QPointer>

#include <algorithm>

namespace lanyardo {

namespace {

QStringList distinct(const QStringList& names)
{
    // Keeps the first occurrence of each name, in order, so [A, B, A] gives [A, B].
    QStringList out;
    for (const QString& name : names) {
        if (!out.contains(name))
            out.append(name);
    }
    return out;
}

} // namespace

SettingsScreen::SettingsScreen(QObject* parent)
    : ScreenController(parent)
    , m_printerRows(new PrinterChoiceModel(this))
    , m_certificate(new CertificateSaver(this))
    , m_sharedDesk(new SharedDeskForm(this))
{
}

SettingsScreen::SettingsScreen(Station* station, QObject* parent)
    : SettingsScreen(parent)
{
    setStation(station);
}

SettingsScreen::~SettingsScreen() = default;

void SettingsScreen::attach()
{
    // Stored names and ticks feed the rows and orphans, so every settings change rebuilds them.
    connect(store(), &AppStore::badgeSettingsChanged, this, [this] {
        Q_EMIT settingsChanged();
        updatePrinterRows();
    });
    // The list shown belongs to the path it was read from.
    connect(station()->dispatcher(), &PrintDispatcher::printPathChanged, this, &SettingsScreen::refresh);
    // A theme belongs to a session: another session (or none) loads it anew.
    connect(store(), &AppStore::authChanged, this,
            [this] { tasks()->start(loadTheme(), QStringLiteral("Loading the preview's theme")); });
    // fitWarning is translated, so a language change re-announces it.
    connect(store(), &AppStore::languageChanged, this, &SettingsScreen::fitChanged);
    connect(store(), &AppStore::sharedDeskSettingsChanged, m_sharedDesk, &SharedDeskForm::storedChanged);
    // The view's bindings have read the screen before it had the station: they
    // showed defaults, so everything the store decides is announced anew.
    Q_EMIT settingsChanged();
    Q_EMIT fitChanged();
    Q_EMIT m_sharedDesk->storedChanged();
    updatePrinterRows();
}

void SettingsScreen::open()
{
    refresh();
    tasks()->start(loadTheme(), QStringLiteral("Loading the preview's theme"));
    m_sharedDesk->open();
}

// Bindings may read the screen before QML has handed it the station.
BadgeSettings SettingsScreen::settings() const
{
    return store() ? store()->badgeSettings() : BadgeSettings();
}

PrinterSettings SettingsScreen::printerSettings() const
{
    return settings().printer();
}

void SettingsScreen::write(BadgeSettings settings)
{
    // Every setter funnels through here; the store's badgeSettingsChanged then drives
    // settingsChanged and the row update wired in attach.
    store()->setBadgeSettings(std::move(settings));
}

void SettingsScreen::writePrinter(const PrinterSettings& printer)
{
    write(settings().withPrinter(printer));
}

// --- badge design ---------------------------------------------------------------------------

QVariantList SettingsScreen::templates() const
{
    QVariantList out;
    // One map per template, with the id, name and description keys the view reads.
    for (const BadgeTemplate& entry : badgeTemplates())
        out.append(QVariantMap{{QStringLiteral("id"), entry.id},
                               {QStringLiteral("name"), entry.name},
                               {QStringLiteral("description"), entry.description}});
    return out;
}

QString SettingsScreen::templateId() const
{
    return settings().templateId();
}

void SettingsScreen::setTemplate(const QString& id)
{
    write(settings().withField("templateId", id.toStdString()));
}

QVariantList SettingsScreen::elements() const
{
    QVariantList out;
    for (const BadgeElementToggle& toggle : badgeElementToggles())
        out.append(QVariantMap{{QStringLiteral("key"), toggle.key}, {QStringLiteral("labelKey"), toggle.labelKey}});
    return out;
}

QVariantMap SettingsScreen::config() const
{
    const BadgeSettings current = settings();
    QVariantMap out;
    // One entry per element toggle, keyed as the toggle and read from the stored flag of the same
    // Latin-1 name.
    for (const BadgeElementToggle& toggle : badgeElementToggles())
        out.insert(toggle.key, current.flag(toggle.key.toLatin1().constData()));
    return out;
}

void SettingsScreen::setElement(const QString& key, bool on)
{
    // The key is used as a Latin-1 flag name, the same form config reads it in.
    const QByteArray flag = key.toLatin1();
    write(settings().withConfigFlag(flag.constData(), on));
}

QVariantList SettingsScreen::dateFormats() const
{
    QVariantList out;
    for (const DateFormatOption& option : dateFormatOptions())
        out.append(QVariantMap{{QStringLiteral("value"), option.value}, {QStringLiteral("text"), option.label}});
    return out;
}

QString SettingsScreen::dateFormat() const
{
    return settings().dateFormat();
}

void SettingsScreen::setDateFormat(const QString& value)
{
    write(settings().withField("dateFormat", value.toStdString()));
}

QStringList SettingsScreen::cjkLanguages() const
{
    // The empty entry stands for no fixed language; the others are the language tags
    // setCjkLanguage accepts.
    return {QString(), QStringLiteral("ja"), QStringLiteral("ko"), QStringLiteral("zh-Hans"),
            QStringLiteral("zh-Hant")};
}

QString SettingsScreen::cjkLanguage() const
{
    return settings().cjkLanguage();
}

void SettingsScreen::setCjkLanguage(const QString& language)
{
    // Unknown tags and the language already stored are ignored, so nothing is written.
    if (!cjkLanguages().contains(language) || language == cjkLanguage())
        return;
    // Decided per badge again: the member goes back to null rather than a language.
    write(settings().withField("cjkLanguage", language.isEmpty() ? Json() : Json(language.toStdString())));
}

// --- printers -------------------------------------------------------------------------------

QStringList SettingsScreen::orphans() const
{
    // Without a reachable print path there is no list to compare against, so nothing counts as
    // orphaned. Example: reported [A, B] and stored [B, C, C] give [C].
    if (!m_connected)
        return {};
    QStringList out;
    for (const QString& name : distinct(printerSettings().printerNames)) {
        if (!m_printers.contains(name))
            out.append(name);
    }
    return out;
}

bool SettingsScreen::noPrintersShown() const
{
    // True when the view would list no row at all, neither reported nor orphaned.
    return m_printers.isEmpty() && orphans().isEmpty();
}

bool SettingsScreen::noPrinterSelected() const
{
    return printerSettings().printerNames.isEmpty();
}

bool SettingsScreen::strategyVisible() const
{
    // Connected: only the selected printers the service reports count; otherwise every selected name.
    qsizetype counted = 0;
    // Example: connected, reported [A] and stored [A, B] count 1, so the switch is hidden; when
    // unreachable, the same names count 2 and it shows.
    for (const QString& name : distinct(printerSettings().printerNames)) {
        if (!m_connected || m_printers.contains(name))
            ++counted;
    }
    return counted > 1;
}

QString SettingsScreen::strategy() const
{
    return printStrategyName(printerSettings().strategy);
}

void SettingsScreen::updatePrinterRows()
{
    m_printerRows->update(m_printers, printerSettings().printerNames, orphans());
    Q_EMIT printerListChanged();
    // The label size options depend on the chosen printers' media, so they are announced together
    // with the rows.
    Q_EMIT labelOptionsChanged();
}

void SettingsScreen::togglePrinter(const QString& name)
{
    // Ticking appends, so the round-robin order is the order of ticking;
    // unticking removes every occurrence.
    PrinterSettings printer = printerSettings();
    if (printer.printerNames.contains(name))
        printer.printerNames.removeAll(name);
    else
        printer.printerNames.append(name);
    writePrinter(printer);
}

void SettingsScreen::setStrategy(const QString& name)
{
    // Names that map to no strategy are ignored.
    const std::optional<PrintStrategy> strategy = printStrategyFromName(name);
    if (!strategy)
        return;
    PrinterSettings printer = printerSettings();
    printer.strategy = *strategy;
    writePrinter(printer);
}

QString SettingsScreen::printPath() const
{
    return setup::printPathName(printerSettings().printPath);
}

bool SettingsScreen::systemPrintersOffered() const
{
    return station() && station()->systemPrinters();
}

void SettingsScreen::setPrintPath(const QString& name)
{
    const std::optional<PrintPath> path = setup::printPathFromName(name);
    // Unknown names, the system printers where the station offers none, and the path already
    // stored change nothing.
    if (!path || (*path == PrintPath::SystemPrinters && !systemPrintersOffered()))
        return;
    PrinterSettings printer = printerSettings();
    if (printer.printPath == *path)
        return;
    printer.printPath = *path;
    writePrinter(printer);
}

void SettingsScreen::refresh()
{
    tasks()->start(refreshTask(), QStringLiteral("Refreshing the printers"));
}

QCoro::Task<void> SettingsScreen::refreshTask()
{
    // Only one refresh runs at a time; a refresh asked for meanwhile is dropped, and the loop
    // below covers a path switch.
    if (m_refreshing)
        co_return;
    m_refreshing = true;
    // printersChanged is emitted at both ends, so the view re-reads the refresh state.
    Q_EMIT printersChanged();
    QPointer<SettingsScreen> self(this);
    Station* station = this->station();
    setup::PathPrinters found;
    // A path changed while its list was read is read again.
    for (PrintPath path = printerSettings().printPath;;) {
        found = co_await setup::listPathPrinters(station, path);
        // Example: path A is being read when the stored path switches to B; the loop then reads B
        // before any state is set.
        if (!self || printerSettings().printPath == path)
            break;
        path = printerSettings().printPath;
    }
    if (!self)
        co_return;
    // Only printers with a non-empty media list go into m_media, so printers without one never
    // restrict the label sizes.
    m_printers = found.names();
    m_media.clear();
    for (const PrinterInfo& printer : found.printers) {
        if (!printer.media.isEmpty())
            m_media.insert(printer.name, printer.media);
    }
    // Reachability decides whether orphans and the strategy count compare against the reported
    // list.
    m_connected = found.reachable;
    m_refreshing = false;
    Q_EMIT printersChanged();
    updatePrinterRows();
}

// --- label and output -----------------------------------------------------------------------

QList<QPair<QString, QStringList>> SettingsScreen::chosenMedia() const
{
    // Media restrict sizes only on the system printers path; elsewhere the list is empty and every
    // preset is offered.
    QList<QPair<QString, QStringList>> out;
    if (printerSettings().printPath != PrintPath::SystemPrinters)
        return out;
    for (const QString& name : distinct(printerSettings().printerNames)) {
        if (const auto it = m_media.constFind(name); it != m_media.constEnd())
            out.append({name, *it});
    }
    return out;
}

QVariantList SettingsScreen::labelSizeOptions() const
{
    // Computed once for all presets.
    const QList<QPair<QString, QStringList>> chosen = chosenMedia();
    // In custom mode no preset is kept regardless of media; otherwise the preset matching the
    // stored size is.
    const LabelSizePreset* current = customSizeShown() ? nullptr : presetFor(printerSettings());
    QVariantList out;
    for (const LabelSizePreset& preset : labelSizePresets()) {
        // all_of over an empty list is true, so with no chosen media every preset is offered; with
        // media, a preset must suit every chosen printer, and one a chosen printer refuses is
        // dropped unless it is the stored size.
        const bool offered = std::all_of(chosen.begin(), chosen.end(), [&](const auto& printer) {
            return labelOfferedBy(printer.second, preset.width,
                                  preset.height ? std::optional<double>(*preset.height) : std::nullopt);
        });
        if (offered || &preset == current)
            out.append(QVariantMap{{QStringLiteral("value"), preset.value()}, {QStringLiteral("text"), preset.label}});
    }
    return out;
}

QStringList SettingsScreen::labelNotOfferedBy() const
{
    const PrinterSettings printer = printerSettings();
    QStringList out;
    for (const auto& [name, media] : chosenMedia()) {
        // Uses the stored size, custom or not, so the view can name each chosen printer that would
        // refuse it.
        if (!labelOfferedBy(media, printer.labelWidthForDrawing(), printer.labelHeight))
            out.append(name);
    }
    return out;
}

QString SettingsScreen::labelSizeValue() const
{
    if (customSizeShown())
        return QLatin1String(kCustomSize);
    // customSizeShown is false only when presetFor found a preset, so this pointer refers to one.
    return presetFor(printerSettings())->value();
}

bool SettingsScreen::customSizeShown() const
{
    // Custom mode is entered explicitly from the size menu, or follows from a stored size that no
    // preset matches.
    return m_customSizeMode || !presetFor(printerSettings());
}

QString SettingsScreen::labelWidthText() const
{
    return jsNumberText(printerSettings().labelWidthForDrawing());
}

QString SettingsScreen::labelHeightText() const
{
    const std::optional<double> height = printerSettings().labelHeight;
    return height ? jsNumberText(*height) : QString();
}

void SettingsScreen::chooseLabelSize(const QString& value)
{
    if (value == QLatin1String(kCustomSize)) {
        // The fields show the current size; nothing is written.
        m_customSizeMode = true;
        Q_EMIT settingsChanged();
        Q_EMIT labelOptionsChanged();
        return;
    }
    // A value matching no preset falls through and changes nothing.
    for (const LabelSizePreset& preset : labelSizePresets()) {
        if (preset.value() != value)
            continue;
        m_customSizeMode = false;
        PrinterSettings printer = printerSettings();
        printer.labelWidth = preset.width;
        // A continuous preset clears the stored height.
        printer.labelHeight = preset.height ? std::optional<double>(*preset.height) : std::nullopt;
        writePrinter(printer);
        Q_EMIT settingsChanged(); // custom mode left even when the size was that preset already
        return;
    }
}

void SettingsScreen::editLabelWidth(const QString& text)
{
    PrinterSettings printer = printerSettings();
    // Text without a leading integer stores width 0; "62mm" stores 62.
    printer.labelWidth = leadingInteger(text).value_or(0);
    writePrinter(printer);
}

void SettingsScreen::editLabelHeight(const QString& text)
{
    PrinterSettings printer = printerSettings();
    // Text without a leading integer stores no height, which is a continuous roll; "100" stores
    // 100.
    printer.labelHeight = leadingInteger(text);
    writePrinter(printer);
}

bool SettingsScreen::belowMinimumSize(const QString& text, bool emptyAllowed) const
{
    const std::optional<double> size = leadingInteger(text);
    // Example: "0" and "-3" are below the minimum; "" is too unless emptyAllowed is set, and "abc"
    // always is.
    return size ? *size < 1 : !(emptyAllowed && text.trimmed().isEmpty());
}

int SettingsScreen::copies() const
{
    return int(printerSettings().copies);
}

void SettingsScreen::setCopies(int copies)
{
    // Counts outside 1 to 5 are ignored, not clamped.
    if (copies < 1 || copies > 5)
        return;
    PrinterSettings printer = printerSettings();
    printer.copies = copies;
    writePrinter(printer);
}

bool SettingsScreen::blackAndWhite() const
{
    return printerSettings().blackAndWhite;
}

void SettingsScreen::setBlackAndWhite(bool on)
{
    PrinterSettings printer = printerSettings();
    printer.blackAndWhite = on;
    writePrinter(printer);
}

bool SettingsScreen::rotate() const
{
    return printerSettings().rotate;
}

void SettingsScreen::setRotate(bool on)
{
    PrinterSettings printer = printerSettings();
    printer.rotate = on;
    writePrinter(printer);
}

// --- set-up actions -------------------------------------------------------------------------

void SettingsScreen::rerunWizard()
{
    tasks()->start(store()->resetOnboarding(), QStringLiteral("Restarting the onboarding"));
}

void SettingsScreen::openDocumentation()
{
    tasks()->start(setup::openUrl(station()->commands(), setup::documentationUrl()),
                   QStringLiteral("Opening the documentation"));
}

// --- preview --------------------------------------------------------------------------------

QJsonObject SettingsScreen::previewParticipant() const
{
    return lanyardo::previewParticipant();
}

QJsonObject SettingsScreen::previewEvent() const
{
    return lanyardo::previewEvent();
}

QString SettingsScreen::previewColor() const
{
    // Branding from an empty event record and the loaded theme, which is empty when there is no
    // session or no theme could be read.
    return badgeBranding(QJsonObject(), m_theme).mainColor;
}

QString SettingsScreen::previewLogo() const
{
    return badgeBranding(QJsonObject(), m_theme).logo;
}

QCoro::Task<void> SettingsScreen::loadTheme()
{
    // A newer load, from another session or a reopening, supersedes this one; only the latest
    // generation stores its theme.
    const quint64 generation = ++m_themeGeneration;
    QPointer<SettingsScreen> self(this);
    const std::optional<AuthSession> auth = store()->auth();
    PlatformApiClient* platform = station()->platform();
    OfflineCache* cache = station()->cache();
    std::optional<QJsonObject> theme;
    // Without a session the theme stays empty. A failed fetch falls back to the theme cached for
    // the session's app, and if that read fails too, the theme stays empty.
    if (auth) {
        bool fetched = false;
        try {
            theme = co_await platform->fetchActiveTheme();
            fetched = true;
        } catch (...) {
            qCWarning(lcSetup).noquote() << "Fetching the theme failed, using the cached one:"
                                         << errorMessage(std::current_exception());
        }
        if (!fetched) {
            try {
                theme = co_await cache->getCachedTheme(auth->appId);
            } catch (...) {
                qCWarning(lcSetup).noquote()
                    << "Reading the cached theme failed:" << errorMessage(std::current_exception());
            }
        }
    }
    if (!self || m_themeGeneration != generation)
        co_return;
    m_theme = std::move(theme);
    Q_EMIT themeChanged();
}

void SettingsScreen::setUnfitElements(const QStringList& elements)
{
    // An identical list emits nothing, so repeating the same list re-announces nothing.
    if (elements == m_unfitElements)
        return;
    m_unfitElements = elements;
    Q_EMIT fitChanged();
}

QString SettingsScreen::fitWarning() const
{
    // No warning without unfit elements or without a store to translate with.
    if (m_unfitElements.isEmpty() || !store())
        return QString();
    const QString language = store()->language();
    QStringList names;
    // Each id maps to a translation key with its first letter capitalised, so "name" reads
    // "settings.fitName"; empty ids are skipped.
    for (const QString& id : m_unfitElements) {
        if (id.isEmpty())
            continue;
        names.append(
            Localisation::translate(QStringLiteral("settings.fit") + id.at(0).toUpper() + id.mid(1), language));
    }
    const QString list = names.join(QStringLiteral(", "));
    // One name uses the singular text; any other count, including zero when every id was empty,
    // uses fitMany with the count.
    if (names.size() == 1)
        return Localisation::translate(QStringLiteral("settings.fitOne"), language,
                                       {{QStringLiteral("elements"), list}});
    return Localisation::translate(QStringLiteral("settings.fitMany"), language,
                                   {{QStringLiteral("count"), int(names.size())}, {QStringLiteral("elements"), list}});
}

} // namespace lanyardo
