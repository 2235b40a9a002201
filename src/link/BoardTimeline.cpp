#include "link/BoardTimeline.h"

#include <QList>
#include <algorithm>

namespace tarnwick {

void BoardTimeline::hostSent(const QByteArray& bytes, qint64 nowNs) {
    for (char b : bytes) {
        inFree_ = std::max(inFree_, nowNs) + byteNs_;
        toBoard_.emplace_back(inFree_, b);
    }
}

QByteArray BoardTimeline::advance(qint64 nowNs) {
    while (!toBoard_.empty() && toBoard_.front().first <= nowNs) {
        const auto [arrival, byte] = toBoard_.front();
        toBoard_.pop_front();
        const SimulatedBoard::Reply reply = board_.feed(byte);
        if (reply.bytes.isEmpty())
            continue;
        const SimulatedBoard::Faults& f = board_.faults;
        qint64 start = arrival + reply.busyNs + qint64(f.lateMs) * 1'000'000;
        QList<QByteArray> pieces{reply.bytes};
        if (f.splitAfter > 0 && reply.bytes.size() > f.splitAfter)
            pieces = {reply.bytes.left(f.splitAfter), reply.bytes.mid(f.splitAfter)};
        for (const QByteArray& piece : pieces) {
            outFree_ = std::max(outFree_, start) + byteNs_ * piece.size();
            toHost_.emplace_back(outFree_, piece);
            start = outFree_ + qint64(f.splitGapMs) * 1'000'000;
        }
    }
    QByteArray due;
    while (!toHost_.empty() && toHost_.front().first <= nowNs) {
        due += toHost_.front().second;
        toHost_.pop_front();
    }
    return due;
}

std::optional<qint64> BoardTimeline::nextEventNs() const {
    std::optional<qint64> next;
    if (!toBoard_.empty())
        next = toBoard_.front().first;
    if (!toHost_.empty())
        next = next ? std::min(*next, toHost_.front().first) : toHost_.front().first;
    return next;
}

} // namespace tarnwick
