#include "sim/BoardStartup.h"

namespace tarnwick {

namespace {

// STK500, as both bootloaders speak it: "get sync" is '0' closed by ' ', answered "in sync, ok"
constexpr char kGetSync = 0x30;
constexpr char kEndOfCommand = 0x20;
const QByteArray kInSyncOk("\x14\x10", 2);

} // namespace

bool BoardStartup::parseLoader(const QString& text, Config& config) {
    if (text == QLatin1String("none")) {
        config.loader = Loader::None;
    } else if (text == QLatin1String("optiboot")) {
        config.loader = Loader::Optiboot;
    } else if (text == QLatin1String("oldboot")) {
        config.loader = Loader::OldBoot;
    } else if (text.startsWith(QLatin1String("fixed:"))) {
        bool ok = false;
        const qint64 ms = text.mid(6).toLongLong(&ok);
        if (!ok || ms < 0 || ms > 600'000)
            return false;
        config.loader = Loader::Fixed;
        config.fixedDeafNs = ms * kMs;
    } else {
        return false;
    }
    return true;
}

bool BoardStartup::reset(qint64 nowNs) {
    if (config_.loader == Loader::None)
        return false;
    // whatever the board was still sending dies with it
    out_.clear();
    sketchStart_.reset();
    awaitingEop_ = false;
    swallow_ = 0;
    errors_ = 0;
    phase_ = Phase::Deaf;
    switch (config_.loader) {
    case Loader::Optiboot:
        deafUntil_ = nowNs + kOptibootDeafNs;
        break;
    case Loader::OldBoot:
        deafUntil_ = nowNs + kOldBootDeafNs;
        break;
    case Loader::Fixed:
    case Loader::None:
        deafUntil_ = nowNs + config_.fixedDeafNs;
        break;
    }
    if (!config_.noise.isEmpty())
        out_.emplace_back(nowNs, config_.noise);
    settle(nowNs);
    return true;
}

void BoardStartup::startSketch(qint64 atNs) {
    phase_ = Phase::Sketch;
    sketchStart_ = atNs;
    if (!config_.banner.isEmpty())
        out_.emplace_back(atNs, config_.banner);
}

void BoardStartup::startAfter(qint64 atNs, qint64 delayNs) {
    if (delayNs <= 0) {
        startSketch(atNs);
        return;
    }
    phase_ = Phase::Starting;
    sketchAt_ = atNs + delayNs;
}

void BoardStartup::settle(qint64 nowNs) {
    if (phase_ == Phase::Deaf && nowNs >= deafUntil_) {
        if (config_.loader == Loader::Fixed) {
            startSketch(deafUntil_);
        } else {
            phase_ = Phase::Listening;
            deadline_ = deafUntil_ + kLoaderTimeoutNs;
        }
    }
    if (phase_ == Phase::Listening && nowNs >= deadline_)
        startSketch(deadline_);
    if (phase_ == Phase::Starting && nowNs >= sketchAt_)
        startSketch(sketchAt_);
}

bool BoardStartup::take(char byte, qint64 atNs) {
    settle(atNs);
    switch (phase_) {
    case Phase::Sketch:
        return true;
    case Phase::Deaf:
    case Phase::Starting:
        return false;
    case Phase::Listening:
        break;
    }
    // both bootloaders restart their wait with every byte
    deadline_ = atNs + kLoaderTimeoutNs;
    if (config_.loader == Loader::Optiboot)
        optibootTakes(byte, atNs);
    else
        oldBootTakes(byte, atNs);
    return false;
}

void BoardStartup::optibootTakes(char byte, qint64 atNs) {
    if (awaitingEop_) {
        awaitingEop_ = false;
        if (byte == kEndOfCommand)
            out_.emplace_back(atNs, kInSyncOk);
        else
            startAfter(atNs, kOptibootStartNs);
    } else if (byte == kGetSync) {
        awaitingEop_ = true;
    } else {
        startAfter(atNs, kOptibootStartNs);
    }
}

void BoardStartup::oldBootTakes(char byte, qint64 atNs) {
    if (swallow_ > 0) {
        // "E" is a parallel-programming command it ignores: it takes its bytes, then a ' '
        if (--swallow_ == 0)
            awaitingEop_ = true;
    } else if (awaitingEop_) {
        awaitingEop_ = false;
        if (byte == kEndOfCommand)
            out_.emplace_back(atNs, kInSyncOk);
        else
            oldBootError(atNs);
    } else if (byte == kGetSync) {
        awaitingEop_ = true;
    } else if (byte == 'E') {
        swallow_ = kOldBootESwallows;
    } else {
        oldBootError(atNs);
    }
}

void BoardStartup::oldBootError(qint64 atNs) {
    if (++errors_ >= kOldBootMaxErrors)
        startSketch(atNs);
}

QByteArray BoardStartup::advance(qint64 nowNs) {
    settle(nowNs);
    QByteArray due;
    while (!out_.empty() && out_.front().first <= nowNs) {
        due += out_.front().second;
        out_.pop_front();
    }
    return due;
}

std::optional<qint64> BoardStartup::nextEventNs() const {
    std::optional<qint64> next;
    if (!out_.empty())
        next = out_.front().first;
    // the sketch's start matters only when it brings a banner
    if (!config_.banner.isEmpty()) {
        std::optional<qint64> start;
        if (phase_ == Phase::Deaf)
            start = deafUntil_; // the next step is known only then
        else if (phase_ == Phase::Listening)
            start = deadline_;
        else if (phase_ == Phase::Starting)
            start = sketchAt_;
        if (start && (!next || *start < *next))
            next = start;
    }
    return next;
}

} // namespace tarnwick
