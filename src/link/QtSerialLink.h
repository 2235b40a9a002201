#pragma once

#include "link/SerialLink.h"

#include <QSerialPort>

namespace tarnwick {

// The real serial port: 8 data bits, no parity, 1 stop bit, no flow control, DTR and RTS
// held inactive. A name that starts with "/" is opened as that device.
class QtSerialLink : public SerialLink {
    Q_OBJECT
public:
    explicit QtSerialLink(QObject* parent = nullptr);

    void setPortName(const QString& name) override;
    QString portName() const override { return name_; }
    void setBaudRate(qint32 rate) override;
    qint32 baudRate() const override { return baud_; }
    void open() override;
    void close() override;
    bool isOpen() const override { return port_.isOpen(); }
    void writeBytes(const QByteArray& bytes) override;
    void purge() override;
    QByteArray readAvailable() override { return port_.readAll(); }

private:
    void onError(QSerialPort::SerialPortError error);
    void fail(const QString& what);

    QSerialPort port_;
    QString name_ = QStringLiteral("COM1");
    qint32 baud_ = 9600;
    bool settingModemLines_ = false;
};

// Port names sorted as text without regard to case (so COM10 comes before COM2).
QStringList sortedPortNames(QStringList names);
// The serial ports the system reports, sorted so.
QStringList systemPortNames();

} // namespace tarnwick
