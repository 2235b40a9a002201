#pragma once

#include "link/SerialLink.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QTimer>

namespace tarnwick {

// The real serial port: 8 data bits, no parity, 1 stop bit, no flow control, DTR and RTS held
// inactive while it is open. A name that starts with "/" is opened as that device.
class QtSerialLink : public SerialLink {
    Q_OBJECT
public:
    explicit QtSerialLink(QObject* parent = nullptr);

    void setPortName(const QString& name) override;
    QString portName() const override { return name_; }
    void setBaudRate(qint32 rate) override;
    bool tryBaudRate(qint32 rate) override;
    qint32 baudRate() const override { return baud_; }
    void open() override;
    void close() override;
    bool isOpen() const override { return port_.isOpen(); }
    void writeBytes(const QByteArray& bytes) override;
    void purge() override;
    QByteArray readAvailable() override { return port_.readAll(); }
    PortFailure failure() const override { return failure_; }

private:
    void onError(QSerialPort::SerialPortError error);
    void fail(LinkFault::Kind kind, const QString& detail = {});
    // The device is no more: close, stop listening, and say so once.
    void gone(const QString& reason);
    void checkPresence();
    PortFailure classifyOpenFailure(QSerialPort::SerialPortError error) const;

    QSerialPort port_;
    PortFailure failure_;
    QString location_;         // the device path, to see whether it still exists
    QTimer presence_;          // looks for the device while the port is open
    QElapsedTimer errorBurst_; // repeated read errors within a short time mean the device is gone
    int burstErrors_ = 0;
    QString name_ = QStringLiteral("COM1");
    qint32 baud_ = 9600;
    bool opening_ = false;
    bool settingModemLines_ = false;
    bool changingRate_ = false; // a rate the port may refuse: its error is the answer, not a failure
};

// Port names sorted as text without regard to case (so COM10 comes before COM2).
QStringList sortedPortNames(QStringList names);
// The serial ports the system reports, sorted so.
QStringList systemPortNames();

} // namespace tarnwick
