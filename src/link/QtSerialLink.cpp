#include "link/QtSerialLink.h"

#include "link/PortDiagnosis.h"

#include <QFileInfo>
#include <QSerialPortInfo>
#include <algorithm>
#include <unistd.h>
#ifdef __linux__
#include <linux/serial.h>
#include <sys/ioctl.h>
#endif

namespace tarnwick {

namespace {

// USB serial adapters such as FTDI's hold a short answer (a row's "+") until their latency
// timer runs out, 16 ms by default: the driver's low-latency flag sets that timer to 1 ms. A
// driver without the setting (a pseudo-terminal, most others) refuses it, and nothing changes.
void askForLowLatency([[maybe_unused]] qintptr fd) {
#ifdef __linux__
    serial_struct serial{};
    if (fd < 0 || ::ioctl(int(fd), TIOCGSERIAL, &serial) != 0 || (serial.flags & ASYNC_LOW_LATENCY) != 0)
        return;
    serial.flags |= ASYNC_LOW_LATENCY;
    (void)::ioctl(int(fd), TIOCSSERIAL, &serial);
#endif
}

} // namespace

QtSerialLink::QtSerialLink(QObject* parent) : SerialLink(parent) {
    connect(&port_, &QSerialPort::readyRead, this, [this] {
        const qint64 waiting = port_.bytesAvailable();
        if (waiting > 0)
            emit rxChar(int(std::min<qint64>(waiting, INT_MAX)));
    });
    connect(&port_, &QSerialPort::errorOccurred, this, &QtSerialLink::onError);
    // A vanished USB device does not always say so; its node disappears, so look for it.
    presence_.setInterval(200);
    connect(&presence_, &QTimer::timeout, this, &QtSerialLink::checkPresence);
}

void QtSerialLink::checkPresence() {
    if (port_.isOpen() && !location_.isEmpty() && !QFileInfo::exists(location_))
        gone(QStringLiteral("the device was removed"));
}

void QtSerialLink::gone(const QString& reason) {
    if (!port_.isOpen())
        return; // said once
    presence_.stop();
    port_.close();
    failure_ = PortFailure{PortFailure::Kind::Gone, location_, reason};
    emit exception(LinkFault{LinkFault::Kind::Gone, reason});
}

PortFailure QtSerialLink::classifyOpenFailure(QSerialPort::SerialPortError error) const {
    using Kind = PortFailure::Kind;
    const QString path = name_.startsWith(QLatin1Char('/')) ? name_ : QStringLiteral("/dev/") + name_;
    const QFileInfo info(path);
    const QString reason = port_.errorString();
    if (!info.exists())
        return {Kind::NotFound, path, reason};
    if (info.isDir() || info.isFile())
        return {Kind::NotASerialPort, path,
                info.isDir() ? QStringLiteral("a directory") : QStringLiteral("a regular file")};
    if (error == QSerialPort::PermissionError) {
        // the same error stands for "not allowed" and for "held by another process"
        const QByteArray native = QFile::encodeName(info.canonicalFilePath());
        if (::access(native.constData(), R_OK | W_OK) == 0)
            return {Kind::Busy, path, reason};
        return {Kind::Permission, path, reason};
    }
    if (error == QSerialPort::DeviceNotFoundError)
        return {Kind::NotFound, path, reason};
    if (reason.contains(QLatin1String("Inappropriate ioctl")))
        return {Kind::NotASerialPort, path, QStringLiteral("not a terminal")};
    return {Kind::Other, path, reason};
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
        fail(LinkFault::Kind::System, port_.errorString());
}

bool QtSerialLink::tryBaudRate(qint32 rate) {
    if (!port_.isOpen()) {
        baud_ = rate;
        return true;
    }
    changingRate_ = true;
    const bool taken = port_.setBaudRate(rate);
    if (!taken)
        port_.setBaudRate(baud_);
    port_.clearError();
    changingRate_ = false;
    if (taken)
        baud_ = rate;
    return taken;
}

void QtSerialLink::fail(LinkFault::Kind kind, const QString& detail) {
    emit exception(LinkFault{kind, detail});
}

void QtSerialLink::open() {
    if (port_.isOpen())
        return;
    if (name_.isEmpty()) {
        failure_ = PortFailure{PortFailure::Kind::NotFound, QString(), QStringLiteral("no port name given")};
        fail(LinkFault::Kind::OpenFailed);
        return;
    }
    port_.setPortName(name_);
    failure_ = {};
    burstErrors_ = 0;
    opening_ = true;
    const bool opened = port_.open(QIODevice::ReadWrite);
    opening_ = false;
    if (!opened) {
        failure_ = classifyOpenFailure(port_.error());
        port_.clearError();
        fail(LinkFault::Kind::System, failure_.reason);
        return;
    }
    location_ = QFileInfo(name_.startsWith(QLatin1Char('/')) ? name_ : QSerialPortInfo(port_).systemLocation())
                    .absoluteFilePath();
    const bool settingsApplied = port_.setBaudRate(baud_) && port_.setDataBits(QSerialPort::Data8) &&
                                 port_.setParity(QSerialPort::NoParity) && port_.setStopBits(QSerialPort::OneStop) &&
                                 port_.setFlowControl(QSerialPort::NoFlowControl);
    if (!settingsApplied) {
        port_.close();
        fail(LinkFault::Kind::SettingsRefused);
        return;
    }
    // DTR and RTS held inactive while the port is open. A pseudo-terminal or a bare UART may have
    // no modem lines; that is no reason to fail.
    settingModemLines_ = true;
    port_.setDataTerminalReady(false);
    port_.setRequestToSend(false);
    settingModemLines_ = false;
    askForLowLatency(port_.handle());
    port_.clearError();
    presence_.start();
}

void QtSerialLink::close() {
    presence_.stop();
    if (port_.isOpen())
        port_.close();
}

void QtSerialLink::writeBytes(const QByteArray& bytes) {
    if (!port_.isOpen()) {
        fail(LinkFault::Kind::NotOpen);
        return;
    }
    if (port_.write(bytes) != bytes.size())
        return; // errorOccurred has reported it
    port_.flush();
    // Return once the port has taken the bytes, at the latest after the write time-out.
    if (port_.isOpen() && port_.bytesToWrite() > 0 && !port_.waitForBytesWritten(1000 + 100 * int(bytes.size())))
        fail(LinkFault::Kind::WriteTimeout);
}

void QtSerialLink::purge() {
    if (!port_.isOpen()) {
        fail(LinkFault::Kind::NotOpen);
        return;
    }
    // Only what came in is thrown away: flushing the output too would drop our own last command
    // (a write's closing "-") when it has not left the driver yet, and leave the board in its mode.
    port_.clear(QSerialPort::Input);
    port_.readAll(); // bytes Qt had already taken from the device
}

void QtSerialLink::onError(QSerialPort::SerialPortError error) {
    if (error == QSerialPort::NoError)
        return;
    if (settingModemLines_ || changingRate_) {
        port_.clearError();
        return;
    }
    if (opening_)
        return; // open() classifies and reports its own failure
    const QString what = port_.errorString();
    port_.clearError();
    switch (error) {
    case QSerialPort::ResourceError:
        // the device went away (an adapter unplugged): close, so later calls fail at once
        gone(what);
        break;
    case QSerialPort::TimeoutError:
        break; // only from the blocking waits, which report their own failure
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
        // A vanished device shows as read errors by the hundred thousand while the port stays
        // "open": the first one is reported, a burst of them means the device is gone.
        if (!location_.isEmpty() && !QFileInfo::exists(location_)) {
            gone(QStringLiteral("the device was removed"));
            break;
        }
        if (!errorBurst_.isValid() || errorBurst_.elapsed() > 500) {
            errorBurst_.start();
            burstErrors_ = 0;
            fail(LinkFault::Kind::System, what);
        }
        if (++burstErrors_ > 50)
            gone(what);
        break;
    default:
        fail(LinkFault::Kind::System, what);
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
    for (const PortListing& port : listPorts())
        names.append(port.name);
    return sortedPortNames(names);
}

} // namespace tarnwick
