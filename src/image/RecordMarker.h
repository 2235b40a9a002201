#pragma once

#include <QLocale>
#include <QString>

namespace tarnwick {

// The marker test: a line passes when its first character sorts at or before ':' in the
// locale's collation (punctuation and blanks before ':' pass, digits and letters fail).
// In the C/POSIX locale, whose byte order would let digits pass, an English collation is used.
bool markerPasses(const QString& srm, const QLocale& locale = QLocale::system());

} // namespace tarnwick
