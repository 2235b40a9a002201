/*
 * Lists the baud-rate chooser's texts in order and maps a chooser text back to its rate.
 */
#include "protocol/BaudRates.h"

namespace tarnwick {

QStringList baudRateNames() {
    return {QStringLiteral("Custom"), QStringLiteral("110"),    QStringLiteral("300"),    QStringLiteral("600"),
            QStringLiteral("1200"),   QStringLiteral("2400"),   QStringLiteral("4800"),   QStringLiteral("9600"),
            QStringLiteral("14400"),  QStringLiteral("19200"),  QStringLiteral("38400"),  QStringLiteral("56000"),
            QStringLiteral("57600"),  QStringLiteral("115200"), QStringLiteral("128000"), QStringLiteral("256000")};
}

// The text is matched without regard to case, so "custom" gives kCustomBaudRate and "115200" gives
// 115200. Any text that matches no name gives kDefaultBaudRate.
qint32 StrToBaudRate(const QString& text) {
    const QStringList names = baudRateNames();
    for (const QString& name : names) {
        if (name.compare(text, Qt::CaseInsensitive) != 0)
            continue;
        return name == QLatin1String("Custom") ? kCustomBaudRate : name.toInt();
    }
    return kDefaultBaudRate;
}

} // namespace tarnwick
