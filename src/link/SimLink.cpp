/*
 * Simulates a serial link to a board in this process. Written bytes pass through the startup stage
 * to the board's timeline, which makes answers due at times paced by the baud rate. pump() moves
 * what is due into rx_ and emits rxChar. With a steady clock a single-shot timer waits for the
 * next due event. With a virtual clock, the clock calls advanceTo when it is advanced.
 */
#include "link/SimLink.h"

namespace tarnwick {

SimLink::SimLink(int deviceCode, LinkClock* clock, QObject* parent)
    : SerialLink(parent), board_(deviceCode), timeline_(board_) {
    // Without a clock from the caller, the link makes its own SteadyClock and keeps it in
    // ownClock_, so the clock lives as long as the link.
    if (!clock) {
        ownClock_ = std::make_unique<SteadyClock>();
        clock = ownClock_.get();
    }
    clock_ = clock;
    clock_->attach(this);
    timeline_.setBaudRate(baud_);
    // The board's hostRate and the timeline's rate are always set together, here and in
    // setBaudRate, so both pace the line alike.
    board_.hostRate = baud_;
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &SimLink::pump);
}

SimLink::~SimLink() {
    clock_->detach(this);
}

void SimLink::setBaudRate(qint32 rate) {
    baud_ = rate;
    timeline_.setBaudRate(rate);
    board_.hostRate = rate;
}

void SimLink::open() {
    if (unplugged_) {
        fail(LinkFault::Kind::OpenFailed);
        return;
    }
    open_ = true;
    // The board, the timeline and the unread bytes start afresh only when startup_.reset says so;
    // otherwise a reopened port finds the board as it was left.
    if (startup_.reset(clock_->now().count())) {
        board_.reset();
        timeline_.clear();
        rx_.clear();
        schedule();
    }
}

void SimLink::close() {
    open_ = false;
    rx_.clear();
}

void SimLink::record(const QString& what, const QByteArray& bytes) {
    if (recordTraffic)
        traffic.append({std::chrono::duration_cast<Millis>(clock_->now()).count(), what, bytes});
}

QByteArray SimLink::sentBytes() const {
    QByteArray all;
    for (const Event& e : traffic)
        if (e.what == QLatin1String(">>"))
            all += e.bytes;
    return all;
}

void SimLink::writeBytes(const QByteArray& bytes) {
    if (!open_) {
        fail(LinkFault::Kind::NotOpen);
        return;
    }
    record(QStringLiteral(">>"), bytes);
    const qint64 now = clock_->now().count();
    QByteArray reaching; // what the bootloader lets through to the sketch
    // Each byte goes through startup_.take at the same time stamp, and only the bytes it passes
    // reach the timeline.
    for (char b : bytes)
        if (startup_.take(b, now))
            reaching += b;
    if (!reaching.isEmpty())
        timeline_.hostSent(reaching, now);
    schedule();
}

void SimLink::purge() {
    if (!open_) {
        fail(LinkFault::Kind::NotOpen);
        return;
    }
    record(QStringLiteral("purge"), {});
    rx_.clear();
}

QByteArray SimLink::readAvailable() {
    QByteArray out;
    out.swap(rx_);
    return out;
}

void SimLink::unplug() {
    unplugged_ = true;
    if (!open_)
        return;
    open_ = false;
    rx_.clear();
    emit exception(LinkFault{LinkFault::Kind::Gone, QStringLiteral("The device was removed")});
}

std::optional<Nanos> SimLink::nextEvent() const {
    std::optional<qint64> next = timeline_.nextEventNs();
    if (const auto s = startup_.nextEventNs(); s && (!next || *s < *next))
        next = s;
    if (next)
        return Nanos(*next);
    return std::nullopt;
}

// The time passed in is not used: pump reads the clock itself.
void SimLink::advanceTo(Nanos) {
    pump();
}

void SimLink::pump() {
    const qint64 now = clock_->now().count();
    const QByteArray due = startup_.advance(now) + timeline_.advance(now);
    // Answers that fall due while the port is closed are still taken from the startup stage and
    // the timeline, then dropped.
    if (!due.isEmpty() && open_) {
        record(QStringLiteral("<<"), due);
        rx_ += due;
        emit rxChar(int(rx_.size()));
    }
    schedule();
}

void SimLink::schedule() {
    if (clock_->isVirtual())
        return; // the clock fires the answers when it is advanced
    if (const auto next = nextEvent()) {
        const qint64 waitNs = next->count() - clock_->now().count();
        // Rounds up to whole milliseconds, so the timer never fires before the event: an event 1.2
        // ms ahead gets a 2 ms wait, and an event already past gets 0.
        timer_.start(int(std::max<qint64>(0, (waitNs + 999'999) / 1'000'000)));
    }
}

} // namespace tarnwick
