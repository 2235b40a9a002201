#pragma once

#include <QString>
#include <QStringList>

namespace tarnwick {

// The 16 rates of the baud-rate chooser, in its order.
QStringList baudRateNames();

// The rate a chooser text names (letters without regard to case); "Custom" and any text that
// names no rate give 9600.
qint32 StrToBaudRate(const QString& text);

inline constexpr qint32 kCustomBaudRate = 9600;
inline constexpr qint32 kDefaultBaudRate = 9600;

} // namespace tarnwick
