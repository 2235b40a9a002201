#pragma once

#include "production/BatchRun.h"

namespace tarnwick {

// The chip loop's device side on a connected board, saying nothing: each step's typed result is
// kept for whoever words it. A front end that says its steps as they go brings its own.
class ChipOnBoard : public ChipProgrammer {
public:
    // `force`: an unknown device code is taken as an AT89C2051
    ChipOnBoard(DeviceOperations& ops, bool force) : ops_(ops), force_(force) {}

    void load(const Image& image, int end) override;
    Identified identify() override;
    Step fits(Chip chip) override;
    std::optional<QByteArray> readChip(Chip chip) override;
    Step program(Chip chip, const JobOptions& options, const JobHooks& hooks) override;
    bool boardGone() const override;
    ChipRow row(const QString& station) const override;

    // the last chip's
    const std::optional<Signature>& signature() const { return signature_; }
    const std::optional<DeviceError>& deviceError() const { return device_; }
    const std::optional<JobFailure>& jobFailure() const { return job_; }

private:
    Step deviceFailed(const DeviceError& e);

    DeviceOperations& ops_;
    bool force_;
    Image image_{};
    int end_ = 0;
    std::optional<Signature> signature_;
    std::optional<DeviceError> device_;
    std::optional<JobFailure> job_;
    Step last_ = Step::Failed; // the last step's result
};

} // namespace tarnwick
