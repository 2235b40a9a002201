#include "image/RecordMarker.h"

#include <QCollator>

namespace tarnwick {

namespace {

QLocale collationLocale(const QLocale& locale) {
    if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage)
        return QLocale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

} // namespace

bool markerPasses(const QString& srm, const QLocale& locale) {
    if (srm.isEmpty())
        return true; // the empty text sorts before every other
    // Letters and digits always sort after ':' in every collation, whatever the locale's
    // library makes of the rest.
    const QChar c = srm.front();
    if (c == QLatin1Char(':'))
        return true;
    if (c.isLetterOrNumber())
        return false;
    QCollator collator(collationLocale(locale));
    collator.setCaseSensitivity(Qt::CaseSensitive);
    collator.setIgnorePunctuation(false);
    collator.setNumericMode(false);
    return collator.compare(srm, QStringLiteral(":")) <= 0;
}

} // namespace tarnwick
