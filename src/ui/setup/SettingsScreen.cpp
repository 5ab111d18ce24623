#include "SettingsScreen.h"

#include "AppStore.h"
#include "BackgroundTasks.h"
#include "BadgeModel.h"
#include "BadgeRules.h"
#include "Error.h"
#include "JsonWriter.h"
#include "Localisation.h"
#include "OfflineCache.h"
#include "PlatformApiClient.h"
#include "PrintService.h"
#include "PrinterChoiceModel.h"
#include "StationSetup.h"

#include <QPointer>

#include <cmath>

namespace lanyardo {

namespace {

// A whole number as the settings store it: an integer while it is one exactly.
Json wholeNumber(double value)
{
    constexpr double kExactLimit = 9007199254740992.0; // 2^53
    if (std::abs(value) <= kExactLimit)
        return Json(static_cast<std::int64_t>(value));
    return Json(value);
}

// The preset of exactly this width and height (no height matching a continuous preset).
const LabelSizePreset* presetFor(const PrinterSettings& printer)
{
    const double width = printer.labelWidthForDrawing();
    for (const LabelSizePreset& preset : SettingsScreen::labelSizePresets()) {
        const bool heightMatches =
            preset.height ? printer.labelHeight && *printer.labelHeight == *preset.height : !printer.labelHeight;
        if (preset.width == width && heightMatches)
            return &preset;
    }
    return nullptr;
}

QStringList distinct(const QStringList& names)
{
    QStringList out;
    for (const QString& name : names) {
        if (!out.contains(name))
            out.append(name);
    }
    return out;
}

} // namespace

QString LabelSizePreset::value() const
{
    return QString::number(width) + u'x' + (height ? QString::number(*height) : QStringLiteral("cont"));
}

const QList<LabelSizePreset>& SettingsScreen::labelSizePresets()
{
    static const QList<LabelSizePreset> presets{
        {QStringLiteral("62mm x 100mm"), 62, 100},
        {QStringLiteral("62mm x 29mm"), 62, 29},
        {QStringLiteral("62mm continuous"), 62, std::nullopt},
        {QStringLiteral("54mm x 100mm"), 54, 100},
        {QStringLiteral("38mm x 90mm"), 38, 90},
        {QStringLiteral("29mm x 90mm"), 29, 90},
        {QStringLiteral("29mm x 62mm"), 29, 62},
        {QStringLiteral("29mm continuous"), 29, std::nullopt},
        {QStringLiteral("102mm x 152mm"), 102, 152},
        {QStringLiteral("102mm x 51mm"), 102, 51},
    };
    return presets;
}

std::optional<double> SettingsScreen::leadingInteger(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && (text.at(i).isSpace() || text.at(i) == QChar(0xfeff)))
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    const qsizetype start = i;
    while (i < text.size() && text.at(i) >= u'0' && text.at(i) <= u'9')
        ++i;
    if (i == start)
        return std::nullopt;
    const double magnitude = text.mid(start, i - start).toDouble();
    return negative ? -magnitude : magnitude;
}

SettingsScreen::SettingsScreen(QObject* parent)
    : QObject(parent)
    , m_printerRows(new PrinterChoiceModel(this))
{
}

SettingsScreen::SettingsScreen(AppStore* store, PlatformApiClient* platform, OfflineCache* cache,
                               PrintService* printService, HostCommands* commands, BackgroundTasks* tasks,
                               QObject* parent)
    : SettingsScreen(parent)
{
    m_store = store;
    m_platform = platform;
    m_cache = cache;
    m_printService = printService;
    m_commands = commands;
    m_tasks = tasks;
    dependenciesSet();
}

SettingsScreen::~SettingsScreen() = default;

void SettingsScreen::dependenciesSet()
{
    connect(m_store, &AppStore::badgeSettingsChanged, this, [this] {
        Q_EMIT settingsChanged();
        updatePrinterRows();
    });
    // A theme belongs to a session: another session (or none) loads it anew.
    connect(m_store, &AppStore::authChanged, this,
            [this] { m_tasks->start(loadTheme(), QStringLiteral("Loading the preview's theme")); });
    connect(m_store, &AppStore::languageChanged, this, &SettingsScreen::fitChanged);
    updatePrinterRows();
}

void SettingsScreen::componentComplete()
{
    dependenciesSet();
    open();
}

void SettingsScreen::open()
{
    refresh();
    m_tasks->start(loadTheme(), QStringLiteral("Loading the preview's theme"));
}

// Bindings may read the screen before QML has handed it the store.
BadgeSettings SettingsScreen::settings() const
{
    return m_store ? m_store->badgeSettings() : BadgeSettings();
}

PrinterSettings SettingsScreen::printerSettings() const
{
    return settings().printer();
}

void SettingsScreen::write(BadgeSettings settings)
{
    m_store->setBadgeSettings(std::move(settings));
}

// --- badge design ---------------------------------------------------------------------------

QVariantList SettingsScreen::templates() const
{
    QVariantList out;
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
    for (const BadgeElementToggle& toggle : badgeElementToggles())
        out.insert(toggle.key, current.flag(toggle.key.toLatin1().constData()));
    return out;
}

void SettingsScreen::toggleElement(const QString& key)
{
    const QByteArray flag = key.toLatin1();
    const BadgeSettings current = settings();
    write(current.withConfigFlag(flag.constData(), !current.flag(flag.constData())));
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

// --- printers -------------------------------------------------------------------------------

QStringList SettingsScreen::orphans() const
{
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
    for (const QString& name : distinct(printerSettings().printerNames)) {
        if (!m_connected || m_printers.contains(name))
            ++counted;
    }
    return counted > 1;
}

QString SettingsScreen::strategy() const
{
    return printerSettings().printerStrategy;
}

void SettingsScreen::updatePrinterRows()
{
    m_printerRows->update(m_printers, printerSettings().printerNames, orphans());
    Q_EMIT printerListChanged();
}

void SettingsScreen::togglePrinter(const QString& name)
{
    // Ticking appends, so the round-robin order is the order of ticking;
    // unticking removes every occurrence.
    QStringList names = printerSettings().printerNames;
    if (names.contains(name))
        names.removeAll(name);
    else
        names.append(name);
    Json list = Json::array();
    for (const QString& entry : std::as_const(names))
        list.push_back(entry.toStdString());
    write(settings().withPrinterField("printerNames", std::move(list)));
}

void SettingsScreen::setStrategy(const QString& strategy)
{
    if (strategy != u"round-robin" && strategy != u"duplicate")
        return;
    write(settings().withPrinterField("printerStrategy", strategy.toStdString()));
}

void SettingsScreen::refresh()
{
    m_tasks->start(refreshTask(), QStringLiteral("Refreshing the printers"));
}

QCoro::Task<void> SettingsScreen::refreshTask()
{
    if (m_refreshing)
        co_return;
    m_refreshing = true;
    Q_EMIT printersChanged();
    QPointer<SettingsScreen> self(this);
    PrintService* service = m_printService;
    QStringList printers;
    bool connected = false;
    try {
        // Without a connection the list is empty anyway: no second round of attempts for it.
        if (co_await service->ensurePrintServiceConnection())
            printers = co_await service->listPrinters();
        connected = service->isPrintServiceConnected();
    } catch (...) {
        qCWarning(lcSetup).noquote() << "Refreshing the printers failed:" << errorMessage(std::current_exception());
        printers.clear();
        connected = false;
    }
    if (!self)
        co_return;
    m_printers = printers;
    m_connected = connected;
    m_refreshing = false;
    Q_EMIT printersChanged();
    updatePrinterRows();
}

// --- label and output -----------------------------------------------------------------------

QVariantList SettingsScreen::labelSizeOptions() const
{
    QVariantList out;
    for (const LabelSizePreset& preset : labelSizePresets())
        out.append(QVariantMap{{QStringLiteral("value"), preset.value()}, {QStringLiteral("text"), preset.label}});
    return out;
}

QString SettingsScreen::labelSizeValue() const
{
    if (customSizeShown())
        return QLatin1String(kCustomSize);
    return presetFor(printerSettings())->value();
}

bool SettingsScreen::customSizeShown() const
{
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
        return;
    }
    for (const LabelSizePreset& preset : labelSizePresets()) {
        if (preset.value() != value)
            continue;
        m_customSizeMode = false;
        write(settings()
                  .withPrinterField("labelWidth", preset.width)
                  .withPrinterField("labelHeight", preset.height ? Json(*preset.height) : Json(nullptr)));
        Q_EMIT settingsChanged(); // custom mode left even when the size was that preset already
        return;
    }
}

void SettingsScreen::editLabelWidth(const QString& text)
{
    write(settings().withPrinterField("labelWidth", wholeNumber(leadingInteger(text).value_or(0))));
}

void SettingsScreen::editLabelHeight(const QString& text)
{
    const std::optional<double> height = leadingInteger(text);
    write(settings().withPrinterField("labelHeight", height ? wholeNumber(*height) : Json(nullptr)));
}

int SettingsScreen::copies() const
{
    return int(printerSettings().copies);
}

void SettingsScreen::setCopies(int copies)
{
    if (copies < 1 || copies > 5)
        return;
    write(settings().withPrinterField("copies", copies));
}

bool SettingsScreen::blackAndWhite() const
{
    return printerSettings().blackAndWhite;
}

void SettingsScreen::toggleBlackAndWhite()
{
    write(settings().withPrinterField("blackAndWhite", !blackAndWhite()));
}

bool SettingsScreen::rotate() const
{
    return printerSettings().rotate;
}

void SettingsScreen::toggleRotate()
{
    write(settings().withPrinterField("rotate", !rotate()));
}

// --- set-up actions -------------------------------------------------------------------------

void SettingsScreen::saveCertificate()
{
    m_tasks->start(saveCertificateTask(), QStringLiteral("Saving the print service certificate"));
}

QCoro::Task<void> SettingsScreen::saveCertificateTask()
{
    QPointer<SettingsScreen> self(this);
    const std::optional<QString> path = co_await setup::saveCertificate(m_printService, m_commands);
    if (!self || !path)
        co_return;
    m_certificateSaved = true;
    m_certificatePath = *path;
    Q_EMIT certificateChanged();
}

void SettingsScreen::rerunWizard()
{
    m_tasks->start(m_store->resetOnboarding(), QStringLiteral("Restarting the onboarding"));
}

void SettingsScreen::openDocumentation()
{
    m_tasks->start(setup::openUrl(m_commands, setup::documentationUrl()), QStringLiteral("Opening the documentation"));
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
    return badgeBranding(QJsonObject(), m_theme).mainColor;
}

QString SettingsScreen::previewLogo() const
{
    return badgeBranding(QJsonObject(), m_theme).logo;
}

QCoro::Task<void> SettingsScreen::loadTheme()
{
    const quint64 generation = ++m_themeGeneration;
    QPointer<SettingsScreen> self(this);
    const std::optional<AuthSession> auth = m_store->auth();
    PlatformApiClient* platform = m_platform;
    OfflineCache* cache = m_cache;
    std::optional<QJsonObject> theme;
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
    if (elements == m_unfitElements)
        return;
    m_unfitElements = elements;
    Q_EMIT fitChanged();
}

QString SettingsScreen::fitWarning() const
{
    if (m_unfitElements.isEmpty() || !m_store)
        return QString();
    const QString language = m_store->language();
    QStringList names;
    for (const QString& id : m_unfitElements) {
        if (id.isEmpty())
            continue;
        names.append(
            Localisation::translate(QStringLiteral("settings.fit") + id.at(0).toUpper() + id.mid(1), language));
    }
    const QString list = names.join(QStringLiteral(", "));
    if (names.size() == 1)
        return Localisation::translate(QStringLiteral("settings.fitOne"), language,
                                       {{QStringLiteral("elements"), list}});
    return Localisation::translate(QStringLiteral("settings.fitMany"), language,
                                   {{QStringLiteral("count"), int(names.size())}, {QStringLiteral("elements"), list}});
}

} // namespace lanyardo
