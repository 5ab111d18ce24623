#pragma once

#include "LabelSizes.h"
#include "ScreenController.h"
#include "SettingsRecords.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace lanyardo {

class CertificateSaver;
class PrinterChoiceModel;
class SharedDeskForm;

// The settings screen: badge design, printers and label, with the print
// service's status, a live preview of a sample badge, the station's set-up
// actions and the shared desk database (SharedDeskForm). There is no save
// button: every control writes the whole badge settings at once, a copy with
// its one field changed. Its own state (the printers last reported, the
// theme, the certificate mark, custom size mode) starts anew each time it
// opens.
class SettingsScreen : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("CertificateSaver.h")
    Q_MOC_INCLUDE("PrinterChoiceModel.h")
    Q_MOC_INCLUDE("SharedDeskForm.h")

    // Badge design.
    Q_PROPERTY(QVariantList templates READ templates CONSTANT)
    Q_PROPERTY(QString templateId READ templateId NOTIFY settingsChanged)
    Q_PROPERTY(QVariantList elements READ elements CONSTANT)
    // Each element flag as the badge reads it (a missing flag is off).
    Q_PROPERTY(QVariantMap config READ config NOTIFY settingsChanged)
    Q_PROPERTY(QVariantList dateFormats READ dateFormats CONSTANT)
    Q_PROPERTY(QString dateFormat READ dateFormat NOTIFY settingsChanged)
    // The forms of Han characters on badges: "" (decided per badge), "ja",
    // "ko", "zh-Hans", "zh-Hant".
    Q_PROPERTY(QStringList cjkLanguages READ cjkLanguages CONSTANT)
    Q_PROPERTY(QString cjkLanguage READ cjkLanguage NOTIFY settingsChanged)

    // The print path ("print-service" or "system-printers"), whether this
    // build has the second, and the printers of the chosen one.
    Q_PROPERTY(QString printPath READ printPath NOTIFY settingsChanged)
    Q_PROPERTY(bool systemPrintersOffered READ systemPrintersOffered NOTIFY settingsChanged)
    Q_PROPERTY(PrinterChoiceModel* printerRows READ printerRows CONSTANT)
    Q_PROPERTY(QStringList printers READ printers NOTIFY printersChanged)
    Q_PROPERTY(bool connected READ connected NOTIFY printersChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY printersChanged)
    Q_PROPERTY(bool noPrintersShown READ noPrintersShown NOTIFY printerListChanged)
    Q_PROPERTY(int orphanCount READ orphanCount NOTIFY printerListChanged)
    Q_PROPERTY(bool noPrinterSelected READ noPrinterSelected NOTIFY printerListChanged)
    Q_PROPERTY(bool strategyVisible READ strategyVisible NOTIFY printerListChanged)
    // "round-robin" or "duplicate".
    Q_PROPERTY(QString strategy READ strategy NOTIFY settingsChanged)

    // Label and output.
    // The presets every chosen printer of this computer takes (all of them
    // on the print service, which says nothing of its media), and always the
    // current size.
    Q_PROPERTY(QVariantList labelSizeOptions READ labelSizeOptions NOTIFY labelOptionsChanged)
    // The chosen printers whose media lists do not take the current size.
    Q_PROPERTY(QStringList labelNotOfferedBy READ labelNotOfferedBy NOTIFY labelOptionsChanged)
    Q_PROPERTY(QString labelSizeValue READ labelSizeValue NOTIFY settingsChanged)
    Q_PROPERTY(bool customSizeShown READ customSizeShown NOTIFY settingsChanged)
    Q_PROPERTY(QString labelWidthText READ labelWidthText NOTIFY settingsChanged)
    Q_PROPERTY(QString labelHeightText READ labelHeightText NOTIFY settingsChanged)
    Q_PROPERTY(int copies READ copies NOTIFY settingsChanged)
    Q_PROPERTY(bool blackAndWhite READ blackAndWhite NOTIFY settingsChanged)
    Q_PROPERTY(bool rotate READ rotate NOTIFY settingsChanged)

    // Set-up actions.
    Q_PROPERTY(CertificateSaver* certificate READ certificate CONSTANT)
    // The desks' shared record: where this desk shares its history and claims.
    Q_PROPERTY(SharedDeskForm* sharedDesk READ sharedDesk CONSTANT)

    // The preview: the sample badge in the platform's colour and logo, and
    // what of it does not fit the label (set by the view from the preview).
    Q_PROPERTY(QJsonObject previewParticipant READ previewParticipant CONSTANT)
    Q_PROPERTY(QJsonObject previewEvent READ previewEvent CONSTANT)
    Q_PROPERTY(QString previewColor READ previewColor NOTIFY themeChanged)
    Q_PROPERTY(QString previewLogo READ previewLogo NOTIFY themeChanged)
    Q_PROPERTY(QStringList unfitElements READ unfitElements WRITE setUnfitElements NOTIFY fitChanged)
    Q_PROPERTY(QString fitWarning READ fitWarning NOTIFY fitChanged)

public:
    static constexpr auto kCustomSize = "custom";

    explicit SettingsScreen(QObject* parent = nullptr); // for QML
    // For C++ (tests): nothing starts until `open()`.
    explicit SettingsScreen(Station* station, QObject* parent = nullptr);
    ~SettingsScreen() override;

    QVariantList templates() const;
    QString templateId() const;
    QVariantList elements() const;
    QVariantMap config() const;
    QVariantList dateFormats() const;
    QString dateFormat() const;
    QStringList cjkLanguages() const;
    QString cjkLanguage() const;

    QString printPath() const;
    bool systemPrintersOffered() const;
    PrinterChoiceModel* printerRows() const { return m_printerRows; }
    QStringList printers() const { return m_printers; }
    bool connected() const { return m_connected; }
    bool refreshing() const { return m_refreshing; }
    // The selected names the service no longer reports, when it is connected.
    QStringList orphans() const;
    bool noPrintersShown() const;
    int orphanCount() const { return int(orphans().size()); }
    bool noPrinterSelected() const;
    bool strategyVisible() const;
    QString strategy() const;

    QVariantList labelSizeOptions() const;
    QStringList labelNotOfferedBy() const;
    QString labelSizeValue() const;
    bool customSizeShown() const;
    QString labelWidthText() const;
    QString labelHeightText() const;
    int copies() const;
    bool blackAndWhite() const;
    bool rotate() const;

    CertificateSaver* certificate() const { return m_certificate; }
    SharedDeskForm* sharedDesk() const { return m_sharedDesk; }

    QJsonObject previewParticipant() const;
    QJsonObject previewEvent() const;
    QString previewColor() const;
    QString previewLogo() const;
    QStringList unfitElements() const { return m_unfitElements; }
    void setUnfitElements(const QStringList& elements);
    QString fitWarning() const;

    // Controls; each change goes through AppStore::setBadgeSettings.
    Q_INVOKABLE void setTemplate(const QString& id);
    // Each tick writes what the box shows, so a box never writes the opposite of itself.
    Q_INVOKABLE void setElement(const QString& key, bool on);
    Q_INVOKABLE void setDateFormat(const QString& value);
    Q_INVOKABLE void setCjkLanguage(const QString& language);
    // Another path lists its own printers: a refresh follows.
    Q_INVOKABLE void setPrintPath(const QString& path);
    Q_INVOKABLE void togglePrinter(const QString& name);
    Q_INVOKABLE void setStrategy(const QString& strategy);
    Q_INVOKABLE void chooseLabelSize(const QString& value);
    Q_INVOKABLE void editLabelWidth(const QString& text);
    Q_INVOKABLE void editLabelHeight(const QString& text);
    // Whether a size field's text asks for less than the smallest label (1 mm);
    // an empty height is a continuous roll and allowed.
    Q_INVOKABLE bool belowMinimumSize(const QString& text, bool emptyAllowed) const;
    Q_INVOKABLE void setCopies(int copies);
    Q_INVOKABLE void setBlackAndWhite(bool on);
    Q_INVOKABLE void setRotate(bool on);

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void rerunWizard();
    Q_INVOKABLE void openDocumentation();

    // Opening: a refresh, the theme and whether a shared desk password is stored.
    void open();
    // The operations the invokables start, for those who wait for them.
    QCoro::Task<void> refreshTask();
    QCoro::Task<void> loadTheme();

Q_SIGNALS:
    void settingsChanged();
    void printersChanged();
    void printerListChanged();
    void labelOptionsChanged();
    void themeChanged();
    void fitChanged();

protected:
    void attach() override;
    void opened() override { open(); }

private:
    BadgeSettings settings() const;
    PrinterSettings printerSettings() const;
    void write(BadgeSettings settings);
    void writePrinter(const PrinterSettings& printer);
    void updatePrinterRows();
    // The chosen printers that report a media list, with it.
    QList<QPair<QString, QStringList>> chosenMedia() const;

    PrinterChoiceModel* m_printerRows;
    CertificateSaver* m_certificate;
    SharedDeskForm* m_sharedDesk;
    QStringList m_printers;
    QHash<QString, QStringList> m_media; // per printer of this computer
    bool m_connected = false;
    bool m_refreshing = false;
    std::optional<QJsonObject> m_theme;
    quint64 m_themeGeneration = 0; // a theme load of an earlier session is dropped
    bool m_customSizeMode = false;
    QStringList m_unfitElements;
};

} // namespace lanyardo
