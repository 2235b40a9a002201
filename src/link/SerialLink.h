#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

namespace tarnwick {

// Why a port would not open, or why it went away.
struct PortFailure {
    enum class Kind {
        None,
        NotFound,       // no such device
        Permission,     // the user may not open it
        Busy,           // another process holds it
        NotASerialPort, // a directory, a regular file, or a device without a terminal
        Gone,           // it vanished while open (an adapter unplugged, a simulator ended)
        Other,
    };
    Kind kind = Kind::None;
    QString path;   // the device the name led to
    QString reason; // the system's own words
};

// A failure the port reports as it happens: what went wrong, and the system's own words when it
// has them. Each program words it (linkFaultText).
struct LinkFault {
    enum class Kind {
        OpenFailed,      // the port could not be opened: no name given, or the device is gone
        NotOpen,         // a write or a purge on a port that is not open
        WriteTimeout,    // the port did not take the bytes in time
        SettingsRefused, // the port refused its rate, data bits, parity, stop bits or flow control
        System,          // the system's report: `detail`
        Gone,            // the device went away while open: `detail`
    };
    Kind kind = Kind::System;
    QString detail{};
};

// A command's bytes on the line: one byte per character (its low 8 bits), nothing added.
QByteArray textBytes(const QString& text);

// The serial port as the rest of the program uses it. No operation raises an error into its
// caller: a failure is reported through `exception` and the call returns.
class SerialLink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void setPortName(const QString& name) = 0;
    virtual QString portName() const = 0;
    virtual void setBaudRate(qint32 rate) = 0;
    // Changes the rate of an open port for a while (a faster line for one exchange): false, with
    // the rate as it was and nothing reported, when the port or its adapter does not take it.
    virtual bool tryBaudRate(qint32 rate) {
        setBaudRate(rate);
        return true;
    }
    virtual qint32 baudRate() const = 0;

    virtual void open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Why the last open failed, or why the port went away; Kind::None while all is well.
    virtual PortFailure failure() const { return {}; }

    virtual void writeBytes(const QByteArray& bytes) = 0;
    // Discards what was received and not yet read. What was sent still goes out, in order.
    virtual void purge() = 0;
    // The bytes waiting now, without waiting for more.
    virtual QByteArray readAvailable() = 0;

signals:
    void rxChar(int count);
    void exception(const tarnwick::LinkFault& fault);
};

} // namespace tarnwick
