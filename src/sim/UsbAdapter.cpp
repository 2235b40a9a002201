#include "sim/UsbAdapter.h"

#include <algorithm>

namespace tarnwick {

std::optional<UsbAdapter::Kind> UsbAdapter::parse(const std::string& name) {
    if (name == "none")
        return Kind::None;
    if (name == "ftdi16")
        return Kind::Ftdi16;
    if (name == "ftdi1")
        return Kind::Ftdi1;
    if (name == "ch340")
        return Kind::Ch340;
    if (name == "u2")
        return Kind::U2;
    return std::nullopt;
}

int UsbAdapter::packetBytes() const {
    switch (kind_) {
    case Kind::Ftdi16:
    case Kind::Ftdi1:
        return 62; // 64-byte packets, two of them the modem status
    case Kind::Ch340:
        return 32;
    case Kind::U2:
        return 64;
    case Kind::None:
        break;
    }
    return 1;
}

int64_t UsbAdapter::latencyNs() const {
    switch (kind_) {
    case Kind::Ftdi16:
        return 16'000'000;
    case Kind::Ftdi1:
        return 1'000'000;
    default:
        return 0; // the next frame takes what has come
    }
}

void UsbAdapter::fromBoard(uint8_t byte, int64_t atNs) {
    waiting_.push_back({byte, atNs});
}

std::optional<int64_t> UsbAdapter::nextDeliveryNs() const {
    if (waiting_.empty())
        return std::nullopt;
    if (kind_ == Kind::None)
        return waiting_.front().at;
    // the packet goes when its timer runs out after its first byte, or when it is full
    int64_t due = waiting_.front().at + latencyNs();
    const size_t full = size_t(packetBytes());
    if (waiting_.size() >= full)
        due = std::min(due, waiting_[full - 1].at);
    return nextFrame(due);
}

std::vector<uint8_t> UsbAdapter::toHost(int64_t nowNs) {
    std::vector<uint8_t> out;
    for (std::optional<int64_t> due = nextDeliveryNs(); due && *due <= nowNs; due = nextDeliveryNs()) {
        // the packet holds what had come by the time it leaves, up to its size
        const size_t limit = kind_ == Kind::None ? 1 : size_t(packetBytes());
        size_t n = 0;
        while (n < limit && n < waiting_.size() && waiting_[n].at <= *due)
            ++n;
        for (size_t k = 0; k < n; ++k)
            out.push_back(waiting_[k].value);
        waiting_.erase(waiting_.begin(), waiting_.begin() + std::ptrdiff_t(n));
    }
    return out;
}

int64_t UsbAdapter::toBoardAt(int64_t writtenNs) const {
    return kind_ == Kind::None ? writtenNs : nextFrame(writtenNs);
}

} // namespace tarnwick
