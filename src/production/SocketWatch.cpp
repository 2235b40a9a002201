#include "production/SocketWatch.h"

namespace tarnwick {

namespace {

// How often an empty or a full socket is asked for its signature: often enough that a chip
// put in is started within a blink, seldom enough that the board is idle nearly all the time.
constexpr Millis kPollInterval{250};
// A poll whose answer comes short or garbled (a byte lost) is asked again this often, a moment
// apart, before the socket counts as holding something else; a late answer is purged by the next
// poll.
constexpr int kPollTries = 3;
constexpr Millis kPollRetryPause{50};
// A poll with no answer at all is late, not gone (a busy machine stalls a process for 100 ms and
// more, an adapter holds a packet): it is asked again until the board has been silent this long,
// well past any answer's bound, and only then is the board gone.
constexpr std::chrono::seconds kPollSilentGone{3};

} // namespace

SocketWatch::SocketWatch(DeviceOperations& ops, LinkClock& clock, bool force, std::function<void(Millis)> pause,
                         std::function<bool()> stopAsked, std::function<void(const SocketNotice&)> notice)
    : ops_(ops), clock_(clock), force_(force), pause_(std::move(pause)), stopAsked_(std::move(stopAsked)),
      notice_(std::move(notice)) {}

ChipSource::Next SocketWatch::next(int chip) {
    if (const Next n = waitForSocket(false); n != Next::Chip)
        return n;
    notice_({SocketNotice::Kind::Waiting, chip, {}});
    return waitForSocket(true);
}

SocketWatch::Socket SocketWatch::classify(const Signature& sig) const {
    if (!sig.wellFormed())
        return Socket::Other;
    const QString code = sig.maker + sig.device;
    // nothing drives the data lines: the board reads its pull-ups (or nothing at all)
    if (code == QLatin1String("FFFF") || code == QLatin1String("0000"))
        return Socket::Empty;
    return sig.knownDevice() || force_ ? Socket::Chip : Socket::Other;
}

Result<Signature, DeviceError> SocketWatch::poll() {
    const Nanos start = clock_.now();
    for (int garbled = 0;;) {
        auto sig = ops_.readSignature();
        const bool gone =
            !sig && (sig.error().kind == DeviceErrorKind::PortGone || sig.error().kind == DeviceErrorKind::NotOpen);
        const bool silent = !sig && sig.error().kind == DeviceErrorKind::NoAnswer;
        if (!silent)
            ++garbled;
        if ((sig && sig->wellFormed()) || gone || garbled == kPollTries || stopAsked_())
            return sig;
        if (silent && clock_.now() - start >= kPollSilentGone)
            return sig;
        pause_(kPollRetryPause);
    }
}

ChipSource::Next SocketWatch::waitForSocket(bool wantChip) {
    bool told = false;
    QString previous, strange;
    for (;;) {
        if (stopAsked_())
            return Next::Stopped;
        const auto sig = poll();
        if (!sig) {
            failure_ = sig.error();
            return Next::BoardFailed;
        }
        const Socket socket = classify(*sig);
        const QString code = sig->maker + sig->device;
        if (!wantChip) {
            if (socket == Socket::Empty)
                return Next::Chip;
            if (!told)
                notice_({SocketNotice::Kind::TakeChipOut, 0, {}});
            told = true;
        } else {
            // the same chip on two polls in a row: it sits in the socket, not half way in
            if (socket == Socket::Chip && code == previous)
                return Next::Chip;
            previous = socket == Socket::Chip ? code : QString();
            if (socket == Socket::Other && code != strange)
                notice_({SocketNotice::Kind::NotAChip, 0, sig->answer});
            strange = socket == Socket::Other ? code : QString();
        }
        pause_(kPollInterval); // a stop ends it too
    }
}

} // namespace tarnwick
