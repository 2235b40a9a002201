#pragma once

#include "device/DeviceOperations.h"
#include "production/BatchRun.h"

#include <functional>

namespace tarnwick {

// What the socket's polling tells the operator while it waits.
struct SocketNotice {
    enum class Kind {
        TakeChipOut, // the last chip still sits in the socket
        Waiting,     // the socket is empty: `chip` is asked for
        NotAChip,    // the socket answers `answer`, which names no chip this tool knows
    };
    Kind kind;
    int chip = 0;
    QString answer;
};

// Finds each chip by asking the socket for its signature: the last chip is taken out, then the
// next one sits in the socket on two polls in a row. The board is idle between polls.
class SocketWatch : public ChipSource {
public:
    // `pause` waits between polls and ends early when a stop is asked; `force` takes an unknown
    // device code as a chip
    SocketWatch(DeviceOperations& ops, LinkClock& clock, bool force, std::function<void(Millis)> pause,
                std::function<bool()> stopAsked, std::function<void(const SocketNotice&)> notice);

    Next next(int chip) override;
    std::optional<DeviceError> boardFailure() const override { return failure_; }

private:
    enum class Socket { Empty, Chip, Other };
    Next waitForSocket(bool wantChip);
    Result<Signature, DeviceError> poll();
    Socket classify(const Signature& sig) const;

    DeviceOperations& ops_;
    LinkClock& clock_;
    bool force_;
    std::function<void(Millis)> pause_;
    std::function<bool()> stopAsked_;
    std::function<void(const SocketNotice&)> notice_;
    std::optional<DeviceError> failure_;
};

} // namespace tarnwick
