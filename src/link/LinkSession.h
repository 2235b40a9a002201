#pragma once

#include "core/Delay.h"
#include "core/MainState.h"
#include "core/WindowOps.h"
#include "link/SerialLink.h"

#include <QObject>
#include <functional>

namespace tarnwick {

// Captures the board's replies into Str and Frdp, reports a failing link on the status line,
// and waits for answers. Every wait runs an event loop with a timer: it uses no processor,
// keeps the window alive, and ends as soon as its answer is complete or its bound has passed.
class LinkSession : public QObject {
    Q_OBJECT
public:
    LinkSession(SerialLink& link, MainState& state, WindowOps& window, QObject* parent = nullptr);

    SerialLink& link() { return link_; }
    MainState& state() { return state_; }
    WindowOps& window() { return window_; }

    // Waits aMs milliseconds while the window's events go on; returns at once for 0 or less.
    void Delay(int aMs) { tarnwick::Delay(aMs); }

    // Waits until `complete` holds for what has arrived, at most boundMs. Returns whether it holds.
    bool waitFor(const std::function<bool()>& complete, int boundMs);

    // Phrases the commands use.
    void send(const QString& text) { link_.writeText(text); }
    void sendBytes(const QByteArray& bytes) { link_.writeBytes(bytes); }
    void purge() { link_.purge(); }
    void emptyStr() { state_.Str.clear(); }

    // Handlers of the link's events.
    void ArduinoComRxChar(int count);
    void ArduinoComError(const QString& what);
    void ArduinoComException(const QString& message);

signals:
    void replyArrived();
    void linkFailed();

private:
    SerialLink& link_;
    MainState& state_;
    WindowOps& window_;
};

} // namespace tarnwick
