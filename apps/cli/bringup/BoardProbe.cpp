/*
 * Lets the board commands open a board's port and run its handshake through the fields of a shared
 * BoardRun, without the run's own messages. connect() opens the trace only on the first call that
 * asks for one, attaches a link only when the session has none, opens it and handshakes, and on
 * success records the board and its answer in the run's report. close() releases the port; a later
 * connect() reuses the same link.
 */
#include "cli/bringup/BoardProbe.h"

#include "link/LinkFactory.h"
#include "messages/PortMessages.h"

namespace tarnwick::cli {

Result<Connection, DeviceError> BoardProbe::connect() {
    r_.report_.port = r_.port_;
    if ((!r_.o_.traceFile.isEmpty() || r_.o_.traceToStderr) && !traced_) {
        QString problem;
        if (!r_.trace_.open(r_.o_.traceFile, problem)) {
            r_.fail(ExitFile, QStringLiteral("file"), problem);
            return DeviceError{DeviceErrorKind::NotOpen, Exchange::Connect, -1, 0, {}, problem};
        }
        r_.trace_.attach(r_.session_, r_.port_);
        traced_ = true;
    }
    if (!r_.session_.link())
        r_.session_.attach(makeLink(r_.port_, r_.o_.baud, &r_.session_.clock()));
    // Cleared before each open, so a failed open returns only the reason left by this attempt, not
    // one from an earlier connect.
    r_.portReason_.clear();
    r_.session_.link()->open();
    if (!r_.session_.isOpen())
        return DeviceError{DeviceErrorKind::NotOpen, Exchange::Connect, -1, 0, {}, r_.portReason_};
    const auto c = r_.ops_.connect(r_.o_.connectTimeout);
    if (c) {
        r_.report_.connected = true;
        r_.report_.board = c->board;
        r_.answer_ = c->answer;
    }
    return c;
}

void BoardProbe::close() {
    if (r_.session_.link())
        r_.session_.link()->close();
}

QByteArray BoardProbe::lastAnswer() const {
    return r_.session_.Str.toLatin1();
}

QString BoardProbe::openFailure() const {
    return openFailureMessage(r_.port_, r_.session_.link() ? r_.session_.link()->failure() : PortFailure{});
}

} // namespace tarnwick::cli
