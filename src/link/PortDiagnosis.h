#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace tarnwick {

// What the system says about its serial ports, for finding the board and for saying why a port
// would not open. Nothing here opens a port.
struct PortListing {
    QString name;         // ttyUSB0
    QString path;         // /dev/ttyUSB0
    QString description;  // the adapter's product text, when the system gives one
    QString manufacturer; // its maker's, when the system gives one
    quint16 vendorId = 0; // 0 when the port is not on USB
    quint16 productId = 0;
    QString serialNumber;
    bool usb() const { return vendorId != 0 || productId != 0; }
    QString vidPid() const; // "1a86:7523", empty when not on USB
};

// Every serial port the system has, by path: the one place that asks the system for them.
QList<PortListing> listPorts();

// The group that owns a device node ("dialout"), empty when unknown.
QString deviceGroup(const QString& path);

// The processes that hold a device open, as "1234 (screen)"; empty when none can be seen.
QStringList processesHolding(const QString& path);

} // namespace tarnwick
