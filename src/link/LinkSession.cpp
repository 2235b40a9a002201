#include "link/LinkSession.h"

#include "core/Delay.h"

#include <QEventLoop>
#include <QTimer>

namespace tarnwick {

LinkSession::LinkSession(SerialLink& link, MainState& state, WindowOps& window, QObject* parent)
    : QObject(parent), link_(link), state_(state), window_(window) {
    connect(&link_, &SerialLink::rxChar, this, &LinkSession::ArduinoComRxChar);
    connect(&link_, &SerialLink::lineError, this, &LinkSession::ArduinoComError);
    connect(&link_, &SerialLink::exception, this, &LinkSession::ArduinoComException);
}

void LinkSession::ArduinoComRxChar(int count) {
    // Str keeps every character since it was last emptied: a reply that arrives in pieces
    // (as USB serial adapters deliver it) stays whole.
    state_.Str += QString::fromLatin1(link_.readAvailable());
    state_.Frdp = count > 0;
    emit replyArrived();
}

void LinkSession::ArduinoComError(const QString&) {
    window_.setStatusText(QStringLiteral("Not connected "));
    emit linkFailed();
}

void LinkSession::ArduinoComException(const QString&) {
    window_.setStatusText(QStringLiteral("Not connected "));
    emit linkFailed();
}

bool LinkSession::waitFor(const std::function<bool()>& complete, int boundMs) {
    if (complete())
        return true;
    if (boundMs <= 0)
        return false;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    const auto arrived = connect(this, &LinkSession::replyArrived, &loop, [&] {
        if (complete())
            loop.quit();
    });
    // a port that has gone away will not answer: no point waiting out the bound
    const auto failed = connect(this, &LinkSession::linkFailed, &loop, [&] {
        if (!link_.isOpen())
            loop.quit();
    });
    timer.start(boundMs);
    loop.exec();
    disconnect(arrived);
    disconnect(failed);
    return complete();
}

} // namespace tarnwick
