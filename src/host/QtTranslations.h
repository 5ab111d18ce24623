#pragma once

#include <QObject>
#include <QString>
#include <QTranslator>

#include <memory>

namespace lanyardo::host {

// Qt's own texts (the file dialog's labels and buttons, "Cancel", ...) in the
// station's language, from the Qt translations installed with the system
// (Debian's qt6-translations-l10n). Qt sends every window a language change,
// so open dialogs and the QML engines retranslate.
class QtTranslations : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~QtTranslations() override;

    // Installs Qt's catalogue for `language` ("de"), removing the one before;
    // English is Qt's own. False, with a warning, when it is not installed.
    bool use(const QString& language);
    QString language() const { return m_language; }

private:
    std::unique_ptr<QTranslator> m_translator;
    std::unique_ptr<QTranslator> m_quickDialogs;
    QString m_language = QStringLiteral("en");
};

} // namespace lanyardo::host
