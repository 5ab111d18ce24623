#include "QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QtDebug>

namespace lanyardo::host {

QtTranslations::~QtTranslations()
{
    if (m_translator)
        QCoreApplication::removeTranslator(m_translator.get());
}

bool QtTranslations::use(const QString& language)
{
    if (language == m_language)
        return true;
    if (m_translator) {
        QCoreApplication::removeTranslator(m_translator.get());
        m_translator.reset();
    }
    m_language = language;
    if (language == u"en")
        return true;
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
