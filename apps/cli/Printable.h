#pragma once

#include <QByteArray>
#include <QString>

namespace tarnwick::cli {

// Bytes from a board as they can be printed: anything but printable ASCII as \xNN, so that no
// byte a board sends (an escape sequence, a line end) ever reaches the terminal as it came.
inline QString printable(const QByteArray& bytes) {
    QString s;
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        s +=
            (u >= 0x20 && u < 0x7F) ? QString(QLatin1Char(c)) : QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    return s;
}
inline QString printable(const QString& text) {
    return printable(text.toLatin1());
}

} // namespace tarnwick::cli
