#include "link/LinkClock.h"

#include <algorithm>

namespace tarnwick {

bool LinkClock::runUntil(const std::function<bool()>& done, Nanos) {
    return done();
}

void VirtualClock::attach(TimedSource* source) {
    sources_.push_back(source);
}

void VirtualClock::detach(TimedSource* source) {
    sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
}

bool VirtualClock::runUntil(const std::function<bool()>& done, Nanos bound) {
    const Nanos deadline = now_ + bound;
    while (!done()) {
        std::optional<Nanos> next;
        for (const TimedSource* s : sources_)
            if (const auto t = s->nextEvent(); t && (!next || *t < *next))
                next = t;
        if (!next || *next > deadline) {
            now_ = deadline;
            return done();
        }
        now_ = std::max(now_, *next);
        // a source may detach itself while it fires
        const std::vector<TimedSource*> firing = sources_;
        for (TimedSource* s : firing)
            s->advanceTo(now_);
    }
    return true;
}

} // namespace tarnwick
