#pragma once

#include "link/LinkClock.h"
#include "link/SerialLink.h"
#include "protocol/BoardIdentity.h"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>

namespace tarnwick {

// The link to the board: the port, the capture of its replies into Str and Frdp, and the waits.
// Every wait runs an event loop with a timer (or advances a virtual clock): it uses no
// processor, keeps the window alive, and ends as soon as its answer is complete, its bound has
// passed, or the port has gone.
class LinkSession : public QObject {
    Q_OBJECT
public:
    // Without a clock the session keeps a steady one of its own.
    explicit LinkSession(LinkClock* clock = nullptr, QObject* parent = nullptr);
    ~LinkSession() override;

    // Takes the port the session talks through (replacing any earlier one, which is closed).
    void attach(std::unique_ptr<SerialLink> link);
    SerialLink* link() { return link_.get(); }
    const SerialLink* link() const { return link_.get(); }
    bool isOpen() const { return link_ && link_->isOpen(); }

    LinkClock& clock() { return *clock_; }

    // The reply text: every character since it was last emptied, one per received byte.
    QString Str;
    // Raised by every receive event; the row exchanges lower it.
    bool Frdp = false;
    // What the board of the current connection said it is; empty for a classic board, and
    // until a connection is made. Every operation goes by it to know what the board can do.
    std::optional<BoardIdentity> board;
    // every byte received since the session was made
    qint64 bytesReceived() const { return bytesReceived_; }

    // Sees every byte on the line, both ways, with the clock's time: a wire trace.
    enum class Direction { ToBoard, FromBoard };
    std::function<void(Direction, const QByteArray&, Nanos)> trace;

    // Waits until `complete` holds, at most `bound`. Returns whether it holds.
    bool waitFor(const std::function<bool()>& complete, Nanos bound);
    // Waits `pause` while the program's events go on.
    void Delay(Nanos pause);

    // Phrases the commands use.
    void send(const QString& text);
    void sendBytes(const QByteArray& bytes);
    void purge();
    void emptyStr() { Str.clear(); }

signals:
    void replyArrived();
    // The port reported a failure; `reason` is its own words.
    void linkFailed(const tarnwick::LinkFault& fault);

private:
    void ArduinoComRxChar(int count);
    void ArduinoComException(const LinkFault& fault);

    std::unique_ptr<SteadyClock> ownClock_;
    LinkClock* clock_;
    std::unique_ptr<SerialLink> link_;
    qint64 bytesReceived_ = 0;
};

} // namespace tarnwick
