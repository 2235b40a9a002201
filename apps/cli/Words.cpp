#include "cli/Words.h"

#include <QStringList>
#include <chrono>

namespace tarnwick::cli {

namespace {

QString hexDigits(int value, int digits) {
    return QStringLiteral("0x") + QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

} // namespace

QString hex4(int value) {
    return hexDigits(value, 4);
}

QString hex2(int value) {
    return hexDigits(value, 2);
}

QString volts(double v) {
    return QString::number(v, 'g', 4);
}

QString railVolts(double v) {
    return QString::number(v, 'f', 2) + QStringLiteral(" V");
}

QString seconds(Nanos t) {
    return QString::number(std::chrono::duration<double>(t).count(), 'f', 2) + QStringLiteral(" s");
}

QString identityText(const BoardIdentity& id) {
    return QStringLiteral("%1 %2 (%3)")
        .arg(id.firmware, id.version,
             id.features.isEmpty() ? QStringLiteral("no features")
                                   : QStringLiteral("features: ") + id.features.join(QStringLiteral(", ")));
}

} // namespace tarnwick::cli
