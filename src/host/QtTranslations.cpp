#include "QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QtDebug>

namespace lanyardo::host {

namespace {

// Qt Quick's own file dialog labels its name field with a text that Qt's
// German catalogue (Qt 6.4, as Debian ships it) does not hold; "Filter" and
// the buttons are the same in German or come from the catalogue.
class QuickDialogTexts : public QTranslator {
public:
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        if (qstrcmp(context, "FileDialog") == 0 && qstrcmp(source, "File name") == 0)
            return QStringLiteral("Dateiname");
        return {};
    }
};

} // namespace

QtTranslations::~QtTranslations()
{
    for (QTranslator* translator : {m_quickDialogs.get(), m_translator.get()}) {
        if (translator)
            QCoreApplication::removeTranslator(translator);
    }
}

bool QtTranslations::use(const QString& language)
{
    if (language == m_language)
        return true;
    for (auto* translator : {&m_quickDialogs, &m_translator}) {
        if (*translator) {
            QCoreApplication::removeTranslator(translator->get());
            translator->reset();
        }
    }
    m_language = language;
    if (language == u"en")
        return true;
    if (language == u"de") {
        m_quickDialogs = std::make_unique<QuickDialogTexts>();
        QCoreApplication::installTranslator(m_quickDialogs.get());
    }
    auto translator = std::make_unique<QTranslator>();
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // "qt_de" gathers the catalogues of every Qt module (qtbase, qtdeclarative, ...).
    if (!translator->load(QLocale(language), QStringLiteral("qt"), QStringLiteral("_"), folder)) {
        qWarning().noquote() << "Qt's own texts stay in English: no translation for" << language << "in" << folder
                             << "(Debian package qt6-translations-l10n)";
        return false;
    }
    QCoreApplication::installTranslator(translator.get());
    m_translator = std::move(translator);
    return true;
}

} // namespace lanyardo::host
