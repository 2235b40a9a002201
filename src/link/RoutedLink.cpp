/*
 * Puts a real serial port and a simulated board behind one link: each call goes to whichever is
 * active, and each link's signals pass on only while that link is the active one. The port name
 * picks the active link, and the baud rate goes to both, so a switch keeps the rate.
 */
#include "link/RoutedLink.h"

namespace tarnwick {

RoutedLink::RoutedLink(QObject* parent) : SerialLink(parent) {
    forward(real_);
    forward(sim_);
    // the simulated chip behaves like a real one: programming and erasing take time
    sim_.board().programNsPerByte = 500'000;
    sim_.board().eraseNs = 50'000'000;
}

void RoutedLink::forward(SerialLink& from) {
    connect(&from, &SerialLink::rxChar, this, [this, &from](int n) {
        if (&from == &active())
            emit rxChar(n);
    });
    connect(&from, &SerialLink::lineError, this, [this, &from](const QString& w) {
        if (&from == &active())
            emit lineError(w);
    });
    connect(&from, &SerialLink::exception, this, [this, &from](const QString& w) {
        if (&from == &active())
            emit exception(w);
    });
}

void RoutedLink::setPortName(const QString& name) {
    name_ = name;
    // While the port is open the active link stays as it is and only receives the new name; the
    // switch waits until open() checks the name again.
    if (!isOpen())
        useSim_ = name == kSimulatorName;
    active().setPortName(name);
}

void RoutedLink::setBaudRate(qint32 rate) {
    baud_ = rate;
    real_.setBaudRate(rate);
    sim_.setBaudRate(rate);
}

void RoutedLink::open() {
    useSim_ = name_ == kSimulatorName;
    active().setPortName(name_);
    active().open();
}

} // namespace tarnwick
