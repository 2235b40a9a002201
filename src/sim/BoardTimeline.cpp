#include "sim/BoardTimeline.h"

#include <QList>
#include <algorithm>

namespace tarnwick {

void BoardTimeline::hostSent(const QByteArray& bytes, qint64 nowNs) {
    // Nothing can stop a byte once it is on the line, so the board takes it at once; its answer
    // is timed from the moment the byte has fully arrived.
    for (char b : bytes) {
        inFree_ = std::max(inFree_, nowNs) + byteNs_;
        const qint64 arrival = inFree_;
        const SimulatedBoard::Reply reply = board_.feed(b);
        if (reply.bytes.isEmpty())
            continue;
        const SimulatedBoard::Faults& f = board_.faults;
        // the chip does one thing at a time: a row that came in while it programmed the one
        // before (a streamed write) waits for it
        boardFree_ = std::max(boardFree_, arrival) + reply.busyNs;
        qint64 start = boardFree_ + qint64(f.lateMs) * 1'000'000;
        QList<QByteArray> pieces{reply.bytes};
        if (f.splitAfter > 0 && reply.bytes.size() > f.splitAfter)
            pieces = {reply.bytes.left(f.splitAfter), reply.bytes.mid(f.splitAfter)};
        for (const QByteArray& piece : pieces) {
            outFree_ = std::max(outFree_, start) + byteNs_ * piece.size();
            toHost_.emplace_back(outFree_, piece);
            start = outFree_ + qint64(f.splitGapMs) * 1'000'000;
        }
    }
}

QByteArray BoardTimeline::advance(qint64 nowNs) {
    QByteArray due;
    while (!toHost_.empty() && toHost_.front().first <= nowNs) {
        due += toHost_.front().second;
        toHost_.pop_front();
    }
    return due;
}

std::optional<qint64> BoardTimeline::nextEventNs() const {
    if (toHost_.empty())
        return std::nullopt;
    return toHost_.front().first;
}

} // namespace tarnwick
