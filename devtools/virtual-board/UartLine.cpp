#include "UartLine.h"

#include <algorithm>
#include <cmath>

namespace board {

namespace {

// The AVR's receiver takes each bit from its samples 8, 9 and 10 of 16, counted from the
// sample at which it saw the falling edge: about 9/16 into the bit.
constexpr double kSamplePoint = 9.0 / 16.0;

} // namespace

int64_t UartLine::send(uint8_t value, int64_t at, double bitNs) {
    const int64_t start = std::max(at, freeAt_);
    // the line is high before the start bit (idle or the previous stop bit)
    bool last = true;
    for (int i = 0; i < 10; ++i) {
        const bool bit = i == 0 ? false : i == 9 ? true : ((value >> (i - 1)) & 1) != 0;
        if (bit != last)
            edges_.push_back({start + std::llround(i * bitNs), bit});
        last = bit;
    }
    freeAt_ = start + std::llround(10 * bitNs);
    return freeAt_;
}

int64_t UartLine::sampleAt() const {
    return receiving_ ? frameStart_ + std::llround((bit_ + kSamplePoint) * bitNs_) : -1;
}

int64_t UartLine::nextEvent() const {
    const int64_t sample = sampleAt();
    if (edges_.empty())
        return sample;
    return sample >= 0 ? std::min(sample, edges_.front().at) : edges_.front().at;
}

void UartLine::advance(int64_t now, double bitNs, bool enabled, std::vector<Event>& out) {
    if (!enabled)
        receiving_ = false; // turning the receiver off drops the frame it is in
    for (;;) {
        const int64_t sample = sampleAt();
        const int64_t edge = edges_.empty() ? -1 : edges_.front().at;
        const bool sampleFirst = sample >= 0 && (edge < 0 || sample <= edge);
        const int64_t at = sampleFirst ? sample : edge;
        if (at < 0 || at > now)
            return;
        if (!sampleFirst) {
            level_ = edges_.front().level;
            edges_.pop_front();
            out.push_back({at, Event::Level, level_, 0, false});
            if (!level_ && !receiving_ && enabled && bitNs > 0) {
                receiving_ = true;
                frameStart_ = at;
                bitNs_ = bitNs;
                bit_ = 0;
                value_ = 0;
            }
            continue;
        }
        if (bit_ == 0) {
            receiving_ = !level_; // high in the middle of the start bit: a false start
        } else if (bit_ <= 8) {
            if (level_)
                value_ = uint8_t(value_ | (1u << (bit_ - 1)));
        } else {
            receiving_ = false;
            out.push_back({at, Event::Byte, level_, value_, !level_});
            continue;
        }
        ++bit_;
    }
}

void UartLine::clear() {
    edges_.clear();
    level_ = true;
    freeAt_ = 0;
    receiving_ = false;
}

} // namespace board
