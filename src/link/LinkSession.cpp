#include "link/LinkSession.h"

#include <QEventLoop>
#include <QTimer>

namespace tarnwick {

LinkSession::LinkSession(LinkClock* clock, QObject* parent) : QObject(parent) {
    if (!clock) {
        ownClock_ = std::make_unique<SteadyClock>();
        clock = ownClock_.get();
    }
    clock_ = clock;
}

LinkSession::~LinkSession() {
    if (link_)
        link_->close();
}

void LinkSession::attach(std::unique_ptr<SerialLink> link) {
    if (link_) {
        link_->disconnect(this);
        link_->close();
    }
    link_ = std::move(link);
    board.reset(); // another port, another board
    if (!link_)
        return;
    connect(link_.get(), &SerialLink::rxChar, this, &LinkSession::ArduinoComRxChar);
    connect(link_.get(), &SerialLink::exception, this, &LinkSession::ArduinoComException);
}

void LinkSession::ArduinoComRxChar(int count) {
    // Str keeps every character since it was last emptied: a reply that arrives in pieces
    // (as USB serial adapters deliver it) stays whole.
    const QByteArray bytes = link_->readAvailable();
    bytesReceived_ += bytes.size();
    if (trace && !bytes.isEmpty())
        trace(Direction::FromBoard, bytes, clock_->now());
    Str += QString::fromLatin1(bytes);
    Frdp = count > 0;
    emit replyArrived();
}

void LinkSession::ArduinoComException(const LinkFault& fault) {
    emit linkFailed(fault);
}

void LinkSession::send(const QString& text) {
    sendBytes(textBytes(text));
}

void LinkSession::sendBytes(const QByteArray& bytes) {
    if (!link_ || bytes.isEmpty())
        return;
    if (trace)
        trace(Direction::ToBoard, bytes, clock_->now());
    link_->writeBytes(bytes);
}

void LinkSession::purge() {
    if (link_)
        link_->purge();
}

void LinkSession::Delay(Nanos pause) {
    waitFor([] { return false; }, pause);
}

bool LinkSession::waitFor(const std::function<bool()>& complete, Nanos bound) {
    if (complete())
        return true;
    if (bound <= Nanos::zero())
        return false;
    if (clock_->isVirtual())
        return clock_->runUntil(complete, bound);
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
        if (!isOpen())
            loop.quit();
    });
    timer.start(std::chrono::ceil<Millis>(bound));
    loop.exec();
    disconnect(arrived);
    disconnect(failed);
    return complete();
}

} // namespace tarnwick
