#pragma once

#include "core/Result.h"
#include "link/LinkSession.h"
#include "protocol/DeviceError.h"

namespace tarnwick {

// The reference a board of ours measures its rails against, as it keeps it in its EEPROM.
struct Calibration {
    int referenceMv = 0; // 0: none stored; the board takes its reference for the nominal 1.1 V
    bool calibrated() const { return referenceMv > 0; }
};

// The exchanges of the feature "calibrate". To a board that does not name it nothing is sent,
// and the result is an Unsupported error.
class BoardCalibration {
public:
    explicit BoardCalibration(LinkSession& session) : s_(session) {}

    bool supported() const;
    // What the board keeps.
    Result<Calibration, DeviceError> read();
    // Stores the reference that makes the board read its 12 V rail as `centivolts` (hundredths of
    // a volt, 1 to 9999, as a meter reads it). Refused when that reference would lie outside
    // what the part's can be.
    Result<Calibration, DeviceError> store(int centivolts);

private:
    Result<Calibration, DeviceError> exchange(const QString& argument, std::chrono::milliseconds bound);

    LinkSession& s_;
};

} // namespace tarnwick
