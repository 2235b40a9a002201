#include "settings/IntConversion.h"

#include "core/ConversionError.h"

namespace tarnwick {

int StrToInt(const QString& text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text.at(i) == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    if (i < n && text.at(i) == QLatin1Char('$')) {
        base = 16;
        ++i;
    } else if (i < n && (text.at(i) == QLatin1Char('x') || text.at(i) == QLatin1Char('X'))) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text.at(i) == QLatin1Char('0') &&
               (text.at(i + 1) == QLatin1Char('x') || text.at(i + 1) == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    if (i >= n)
        throw ConversionError(text);
    quint64 value = 0;
    const quint64 limit = base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    for (; i < n; ++i) {
        const int digit = QStringView(u"0123456789ABCDEF").indexOf(text.at(i).toUpper());
        if (digit < 0 || digit >= base)
            throw ConversionError(text);
        value = value * quint64(base) + quint64(digit);
        if (value > limit)
            throw ConversionError(text);
    }
    // hexadecimal numbers fill all 32 bits, as the settings' writers produce them
    const auto magnitude = static_cast<quint32>(value);
    return static_cast<qint32>(negative ? quint32(0u - magnitude) : magnitude);
}

} // namespace tarnwick
