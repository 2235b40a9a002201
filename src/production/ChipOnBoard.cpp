#include "production/ChipOnBoard.h"

#include <QDateTime>

namespace tarnwick {

using Step = ChipProgrammer::Step;

Step ChipOnBoard::deviceFailed(const DeviceError& e) {
    device_ = e;
    return e.kind == DeviceErrorKind::Cancelled ? Step::Cancelled : Step::Failed;
}

void ChipOnBoard::load(const Image& image, int end) {
    image_ = image;
    end_ = end;
}

ChipProgrammer::Identified ChipOnBoard::identify() {
    signature_.reset();
    device_.reset();
    job_.reset();
    const auto sig = ops_.readSignature();
    if (!sig)
        return {last_ = deviceFailed(sig.error())};
    signature_ = *sig;
    const QString code = sig->maker + sig->device;
    if (sig->wellFormed() && (code == QLatin1String("FFFF") || code == QLatin1String("0000")))
        last_ = Step::Empty;
    else if (!sig->wellFormed() || (!sig->knownDevice() && !force_))
        last_ = Step::Failed;
    else
        last_ = Step::Done;
    return {last_, sig->chip};
}

Step ChipOnBoard::fits(Chip chip) {
    return last_ = fitImage(end_, chip, false) ? Step::Done : Step::Refused;
}

std::optional<QByteArray> ChipOnBoard::readChip(Chip chip) {
    auto r = ops_.read(chip);
    if (!r)
        return std::nullopt;
    return r->data;
}

Step ChipOnBoard::program(Chip chip, const JobOptions& options, const JobHooks& hooks) {
    const auto r = ProgrammingJob(ops_).run(image_, end_, chip, options, hooks);
    if (r)
        return last_ = Step::Done;
    job_ = r.error();
    switch (r.error().kind) {
    case JobFailure::Kind::Cancelled:
        return last_ = Step::Cancelled;
    case JobFailure::Kind::TooLarge:
        return last_ = Step::Refused;
    case JobFailure::Kind::Device:
        return last_ = deviceFailed(*r.error().device);
    case JobFailure::Kind::Differs:
    case JobFailure::Kind::LockUnsupported:
        break;
    }
    return last_ = Step::Failed;
}

bool ChipOnBoard::boardGone() const {
    return device_ && (device_->kind == DeviceErrorKind::PortGone || device_->kind == DeviceErrorKind::NotOpen);
}

ChipRow ChipOnBoard::row(const QString& station) const {
    ChipRow row;
    row.time = QDateTime::currentDateTimeUtc();
    row.station = station;
    if (signature_)
        row.chip = QStringLiteral("%1 (%2 %3)").arg(chipName(signature_->chip), signature_->maker, signature_->device);
    row.result = last_ == Step::Done        ? QStringLiteral("pass")
                 : last_ == Step::Cancelled ? QStringLiteral("cancelled")
                                            : QStringLiteral("fail");
    return row;
}

} // namespace tarnwick
