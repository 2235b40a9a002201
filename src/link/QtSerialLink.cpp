#include "link/QtSerialLink.h"

#include <QSerialPortInfo>
#include <algorithm>

namespace tarnwick {

QtSerialLink::QtSerialLink(QObject* parent) : SerialLink(parent) {
    connect(&port_, &QSerialPort::readyRead, this, [this] {
        const qint64 waiting = port_.bytesAvailable();
        if (waiting > 0)
            emit rxChar(int(std::min<qint64>(waiting, INT_MAX)));
    });
    connect(&port_, &QSerialPort::errorOccurred, this, &QtSerialLink::onError);
}

void QtSerialLink::setPortName(const QString& name) {
    if (name == name_)
        return;
    name_ = name;
    if (port_.isOpen()) {
        close();
        open();
    }
}

void QtSerialLink::setBaudRate(qint32 rate) {
    baud_ = rate;
    if (port_.isOpen() && !port_.setBaudRate(rate))
        fail(port_.errorString());
}

void QtSerialLink::fail(const QString& what) {
    emit exception(what);
}

void QtSerialLink::open() {
    if (port_.isOpen())
        return;
    if (name_.isEmpty()) {
        fail(QStringLiteral("Unable to open com port"));
        return;
    }
    port_.setPortName(name_);
    if (!port_.open(QIODevice::ReadWrite))
        return; // errorOccurred has reported it
    const bool settingsApplied = port_.setBaudRate(baud_) && port_.setDataBits(QSerialPort::Data8) &&
                                 port_.setParity(QSerialPort::NoParity) && port_.setStopBits(QSerialPort::OneStop) &&
                                 port_.setFlowControl(QSerialPort::NoFlowControl);
    if (!settingsApplied) {
        port_.close();
        fail(QStringLiteral("Unable to apply the port settings"));
        return;
    }
    // A pseudo-terminal or a bare UART may have no modem lines; that is no reason to fail.
    settingModemLines_ = true;
    port_.setDataTerminalReady(false);
    port_.setRequestToSend(false);
    settingModemLines_ = false;
    port_.clearError();
}

void QtSerialLink::close() {
    if (port_.isOpen())
        port_.close();
}

void QtSerialLink::writeBytes(const QByteArray& bytes) {
    if (!port_.isOpen()) {
        fail(QStringLiteral("Port not open"));
        return;
    }
    if (port_.write(bytes) != bytes.size())
        return; // errorOccurred has reported it
    port_.flush();
    // Return once the port has taken the bytes, at the latest after the write time-out.
    if (port_.isOpen() && port_.bytesToWrite() > 0 && !port_.waitForBytesWritten(1000 + 100 * int(bytes.size())))
        fail(QStringLiteral("Write time-out"));
}

void QtSerialLink::purge() {
    if (!port_.isOpen()) {
        fail(QStringLiteral("Port not open"));
        return;
    }
    port_.clear(QSerialPort::AllDirections);
    port_.readAll(); // bytes Qt had already taken from the device
}

void QtSerialLink::onError(QSerialPort::SerialPortError error) {
    if (error == QSerialPort::NoError)
        return;
    if (settingModemLines_) {
        port_.clearError();
        return;
    }
    const QString what = port_.errorString();
    port_.clearError();
    switch (error) {
    case QSerialPort::ResourceError:
        // the device went away (an adapter unplugged): close, so later calls fail at once
        if (port_.isOpen())
            port_.close();
        emit exception(what);
        break;
    case QSerialPort::TimeoutError:
        break; // only from the blocking waits, which report their own failure
    default:
        emit exception(what);
        break;
    }
}

QStringList sortedPortNames(QStringList names) {
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return names;
}

QStringList systemPortNames() {
    QStringList names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        names.append(info.portName());
    return sortedPortNames(names);
}

} // namespace tarnwick
