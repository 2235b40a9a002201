#pragma once

#include <QElapsedTimer>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace tarnwick {

using Nanos = std::chrono::nanoseconds;
using Millis = std::chrono::milliseconds;

// Something that happens at times of its own, such as a simulated board's answers.
class TimedSource {
public:
    virtual ~TimedSource() = default;
    virtual std::optional<Nanos> nextEvent() const = 0;
    virtual void advanceTo(Nanos now) = 0;
};

// The time the link's waits and the simulated board go by. The steady clock is the wall;
// the virtual clock jumps from one event of its sources to the next, so tests of the protocol
// run in microseconds whatever the bounds they exercise.
class LinkClock {
public:
    virtual ~LinkClock() = default;
    virtual Nanos now() const = 0;
    virtual bool isVirtual() const { return false; }
    // Virtual clocks only: advances time, firing the sources' events, until `done` holds or
    // `bound` has passed. Returns done().
    virtual bool runUntil(const std::function<bool()>& done, Nanos bound);
    virtual void attach(TimedSource*) {}
    virtual void detach(TimedSource*) {}
};

class SteadyClock : public LinkClock {
public:
    SteadyClock() { timer_.start(); }
    Nanos now() const override { return Nanos(timer_.nsecsElapsed()); }

private:
    QElapsedTimer timer_;
};

class VirtualClock : public LinkClock {
public:
    Nanos now() const override { return now_; }
    bool isVirtual() const override { return true; }
    bool runUntil(const std::function<bool()>& done, Nanos bound) override;
    void attach(TimedSource* source) override;
    void detach(TimedSource* source) override;

private:
    Nanos now_{0};
    std::vector<TimedSource*> sources_;
};

} // namespace tarnwick
