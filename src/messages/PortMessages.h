#pragma once

#include "link/PortDiagnosis.h"
#include "link/SerialLink.h"
#include "protocol/DeviceError.h"

namespace tarnwick {

// Why a port would not open, in words a user can act on: the group to join, the process that
// holds the port, the ports there are. Shared by the window and the command-line tool.
QString openFailureMessage(const QString& portName, const PortFailure& failure);

// A failure the port reported as it happened, as both programs have always said it: the
// classic port component's words, or the system's own.
QString linkFaultText(const LinkFault& fault);

// No board answered the connect sequence: how long it tried and what came instead.
QString noBoardMessage(const QString& portName, const DeviceError& error, qint32 baud);

// "COM1", "com3": what Windows calls its serial ports, no device on this system.
bool isWindowsPortName(const QString& name);

// A board's bytes as they can be shown: control bytes and the backslash as \xNN, the first 40.
QString printableBytes(const QByteArray& bytes);

// A port with its adapter: "/dev/ttyUSB0 (CH340 1a86:7523)"; the path alone when not on USB.
QString describePort(const PortListing& port);

// The ports the system lists, each described so.
QStringList portCandidates();

} // namespace tarnwick
