/*
 * Sends the board's calibrate command, either as a query or with a four-digit setting, and checks
 * the answer before turning it into a Calibration. Both read and store go through exchange. It
 * sends nothing to a board without the feature, and it turns silence, a refusal or an out-of-range
 * reading into typed errors.
 */
#include "device/BoardCalibration.h"

#include "protocol/Protocol.h"

namespace tarnwick {

using namespace protocol;

bool BoardCalibration::supported() const {
    return s_.board && s_.board->has(feature::kCalibrate);
}

Result<Calibration, DeviceError> BoardCalibration::read() {
    return exchange(kCalibrationQuery, kModeWait);
}

Result<Calibration, DeviceError> BoardCalibration::store(int centivolts) {
    if (centivolts < 1 || centivolts > 9999)
        return DeviceError{DeviceErrorKind::Unsupported, Exchange::Calibration, -1, 0, {}, {}};
    const auto r = exchange(QStringLiteral("%1").arg(centivolts, 4, 10, QLatin1Char('0')), kCalibrationWait);
    // a store that answers "+0000" has stored nothing
    if (r && !r->calibrated())
        return DeviceError{DeviceErrorKind::BadAnswer, Exchange::Calibration, -1, 0, s_.Str.toLatin1(), {}};
    return r;
}

Result<Calibration, DeviceError> BoardCalibration::exchange(const QString& argument, std::chrono::milliseconds bound) {
    if (!supported())
        return DeviceError{DeviceErrorKind::Unsupported, Exchange::Calibration, -1, 0, {}, {}};
    s_.purge();
    s_.emptyStr();
    s_.send(kCalibrate + argument);
    const QString& Str = s_.Str;
    // The wait ends at a full-length answer, or early at a first character that is not an
    // acknowledgement, so a refusal does not wait out the bound.
    s_.waitFor([&] { return Str.size() >= kCalibrationLength || (!Str.isEmpty() && !isAck(Str)); }, bound);
    auto fail = [&](DeviceErrorKind kind) {
        return DeviceError{kind, Exchange::Calibration, -1, 0, Str.toLatin1(), {}};
    };
    if (Str.isEmpty())
        return fail(s_.isOpen() ? DeviceErrorKind::NoAnswer : DeviceErrorKind::PortGone);
    if (!isAck(Str))
        return fail(DeviceErrorKind::Refused);
    bool digits = Str.size() == kCalibrationLength;
    for (qsizetype i = 1; digits && i < Str.size(); ++i)
        digits = Str.at(i).isDigit() && Str.at(i).unicode() < 128;
    // Anything other than exact digits gives -1, which fails the range test; a reading of 0 passes
    // as none stored.
    const int mv = digits ? Str.mid(1).toInt() : -1;
    if (mv != 0 && (mv < kReferenceLowestMv || mv > kReferenceHighestMv))
        return fail(DeviceErrorKind::BadAnswer);
    return Calibration{mv};
}

} // namespace tarnwick
