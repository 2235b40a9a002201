#pragma once

// The device operations on a window's pair of images, as the tests drive them: a signature sets
// the chip, a write sends the write image, a read fills the read-back image. The library's
// operations take and give the bytes themselves; this keeps a test's steps short.
#include "device/DeviceOperations.h"
#include "image/Images.h"

namespace tarnwick {

class ImagesOperations {
public:
    ImagesOperations(LinkSession& session, Images& images) : ops_(session), images_(images) {}

    Result<Connection, DeviceError> connect(Nanos deadline = DeviceOperations::kConnectDeadline) {
        return ops_.connect(deadline);
    }
    Result<Signature, DeviceError> readSignature() {
        auto r = ops_.readSignature();
        if (r)
            images_.chipFound(r->chip);
        return r;
    }
    Result<Done, DeviceError> erase() { return ops_.erase(); }
    Result<Voltages, DeviceError> measureVoltages() { return ops_.measureVoltages(); }
    void endMeasurement() { ops_.endMeasurement(); }
    Result<Transfer, DeviceError> write(const TransferHooks& hooks = {}) {
        return ops_.write(images_.writeData, images_.writeEnd, images_.Sign, hooks);
    }
    Result<Transfer, DeviceError> read(const TransferHooks& hooks = {}) {
        const auto r = ops_.read(images_.Sign, hooks);
        if (!r)
            return r.error();
        images_.readBack(r->data);
        return static_cast<const Transfer&>(*r);
    }
    Result<Done, DeviceError> lock(int level) { return ops_.lock(level); }
    bool readsInBulk() const { return ops_.readsInBulk(); }

    DeviceOperations& operations() { return ops_; }

private:
    DeviceOperations ops_;
    Images& images_;

public:
    bool& classic = ops_.classic;
};

} // namespace tarnwick
