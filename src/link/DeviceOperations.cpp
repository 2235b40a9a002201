#include "link/DeviceOperations.h"

#include "core/Colours.h"
#include "core/CommandRules.h"
#include "image/HexParser.h"
#include "link/Protocol.h"

#include <QDateTime>

namespace tarnwick {

using namespace protocol;

namespace {

bool isHexDigits(QStringView text) {
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'F') || (u >= u'a' && u <= u'f')))
            return false;
    }
    return true;
}

} // namespace

QString DeviceOperations::elapsedFigure(qint64 ms) {
    return QString::number(ms / 1000) + QLatin1Char('.') + QStringLiteral("%1").arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

bool DeviceOperations::waitForAck(int boundMs) {
    // the first character decides whether it is an acknowledgement
    s_.waitFor([this] { return !st().Str.isEmpty(); }, boundMs);
    return isAck(st().Str);
}

void DeviceOperations::fail(const QString& text) {
    w().setStatusColour(errCol);
    w().setStatusText(text);
    w().setBusy(false);
}

OpResult DeviceOperations::Connect(const QString& portName) {
    SerialLink& link = s_.link();
    if (link.isOpen())
        link.close();
    w().LbClear();
    link.setPortName(portName);
    link.open();
    if (!link.isOpen())
        return OpResult::NotOpen;

    s_.emptyStr();
    w().setBusy(true);
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        s_.emptyStr();
        s_.purge();
        s_.send(kConnect);
        const bool ack = waitForAck(kConnectWaitMs);
        w().setBusy(false);
        if (ack) {
            btnEnable(w(), st(), true, link.portName());
            return OpResult::Ok;
        }
    }
    w().setBusy(false);
    w().setStatusText(QStringLiteral("Programmer not responding"));
    return OpResult::NoAnswer;
}

OpResult DeviceOperations::btnSignClick() {
    w().setBusy(true);
    w().LbClear();
    w().setStatusText(QStringLiteral("Read signature"));
    s_.emptyStr();
    s_.purge();
    s_.send(kSignature);
    const QString& Str = st().Str;
    s_.waitFor([&] { return Str.size() >= kSignatureLength || (!Str.isEmpty() && !isAck(Str)); }, kSignatureWaitMs);
    if (!isAck(Str)) {
        w().setStatusText(QStringLiteral("Failed to read"));
        w().setBusy(false);
        return Str.isEmpty() ? OpResult::NoAnswer : OpResult::Refused;
    }
    const QString maker = Str.mid(1, 2);
    const QString device = Str.mid(3, 2);
    QString strI = QStringLiteral("Signature :\r\n");
    if (maker == QLatin1String("1E"))
        strI += QStringLiteral("Atmel (") + maker + QStringLiteral("h)  ");
    else
        strI += QStringLiteral("Firm ? (") + maker + QStringLiteral("h)  ");
    if (device == QLatin1String("21")) {
        strI += QStringLiteral("AT89C2051 (") + device + QStringLiteral("h)");
        st().Sign = kSign2051;
    } else if (device == QLatin1String("41")) {
        strI += QStringLiteral("AT89C4051 (") + device + QStringLiteral("h)");
        st().Sign = kSign4051;
    } else {
        strI += QStringLiteral("Device ? (") + device + QStringLiteral("h)");
        st().Sign = kSign2051;
    }
    w().setStatusColour(luckCol);
    w().setStatusText(strI);
    w().setBusy(false);
    return OpResult::Ok;
}

OpResult DeviceOperations::btnEraseClick() {
    w().LbClear();
    w().setStatusText(QStringLiteral("Erase"));
    s_.emptyStr();
    s_.send(kErase);
    w().setBusy(true);
    const bool ack = waitForAck(kEraseWaitMs);
    w().setBusy(false);
    if (ack) {
        w().setStatusColour(luckCol);
        w().setStatusText(QStringLiteral("Erased successfully"));
        return OpResult::Ok;
    }
    w().setStatusText(QStringLiteral("Failed to erase"));
    return st().Str.isEmpty() ? OpResult::NoAnswer : OpResult::Refused;
}

OpResult DeviceOperations::btnVControlClick(bool down) {
    if (down) {
        btnEnable(w(), st(), false, s_.link().portName());
        w().setCommandEnabled(Command::VControl, true);
        w().setPowerCaption(QStringLiteral("Measurement"));
        w().LbClear();
        w().setStatusText(QStringLiteral("Power control"));
        s_.emptyStr();
        s_.send(kVoltages);
        w().setBusy(true);
        const QString& Str = st().Str;
        s_.waitFor([&] { return Str.size() >= kVoltageLength; }, kVoltageWaitMs);
        w().setStatusColour(luckCol);
        w().setStatusText(QStringLiteral("Programming voltage : ") + Str.left(5) + QStringLiteral("V\r\n") +
                          QStringLiteral("Reading voltage : ") + Str.mid(5, 4) + QStringLiteral("V"));
        // the busy indicator runs for as long as the toggle stays down
        return Str.isEmpty() ? OpResult::NoAnswer : OpResult::Ok;
    }
    btnEnable(w(), st(), true, s_.link().portName());
    s_.send(kNext);
    w().setPowerCaption(QStringLiteral("Power control"));
    w().setBusy(false);
    return OpResult::Ok;
}

bool DeviceOperations::enterMode(const QString& caption, const QString& command) {
    w().LbClear();
    st().Start = QDateTime::currentDateTime();
    w().setStatusText(caption);
    s_.emptyStr();
    s_.send(command);
    w().setBusy(true);
    return waitForAck(kModeWaitMs);
}

OpResult DeviceOperations::noAcknowledgement() {
    w().setBusy(false);
    return st().Str.isEmpty() ? OpResult::NoAnswer : OpResult::Refused;
}

void DeviceOperations::reportTransfer(const QString& done) {
    st().Stop = QDateTime::currentDateTime();
    st().Elapsed = std::abs(st().Start.msecsTo(st().Stop));
    w().setStatusColour(luckCol);
    w().setStatusText(done + QStringLiteral("\r\nElapsed time : ") + elapsedFigure(st().Elapsed) +
                      QStringLiteral(" Sec"));
    w().setBusy(false);
}

OpResult DeviceOperations::btnWriteClick() {
    if (!enterMode(QStringLiteral("Write"), kWriteMode))
        return noAcknowledgement();

    // Rows past the chip would wrap round in its address counter and overwrite its first rows.
    const int lastRow = std::min(st().nSt, chipLastRow(st().Sign));
    const qint32 baud = s_.link().baudRate();
    const int bound = rowBoundMs(baud, 1 + kRowBytes + 1);
    for (int i = 0; i <= lastRow; ++i) {
        s_.emptyStr(); // the acknowledgement tested must be this row's
        s_.send(kNext);
        s_.Delay(kRowPauseMs);
        QByteArray row(kRowBytes, char(0xFF));
        for (int k = 0; k < kRowBytes; ++k)
            row[k] = char(imageByte(st().writeData, long(i) * kRowBytes + k));
        s_.sendBytes(row);
        st().Frdp = false;
        if (!s_.waitFor([this] { return !st().Str.isEmpty(); }, bound)) {
            fail(QStringLiteral("Programmer not responding"));
            return OpResult::NoAnswer;
        }
        if (!isAck(st().Str)) {
            w().setBusy(false);
            return OpResult::Refused;
        }
        w().setGaugeProgress(lastRow > 0 ? (i * 128) / lastRow : 128);
    }
    s_.send(kEnd);
    reportTransfer(QStringLiteral("Device successfully Write"));
    return OpResult::Ok;
}

OpResult DeviceOperations::btnReadClick() {
    if (!enterMode(QStringLiteral("Read device"), kReadMode)) {
        w().setStatusText(QStringLiteral("Failed to read"));
        return noAcknowledgement();
    }

    const int nAE = chipLastRow(st().Sign);
    if (st().Sign == kSign4051)
        w().setGaugeMax(255);
    const int bound = rowBoundMs(s_.link().baudRate(), 1 + kRowDigits);
    const QString& Str = st().Str;
    QStringList records;
    records.reserve(nAE + 2);
    for (int i = 0; i <= nAE; ++i) {
        s_.emptyStr();
        s_.purge();
        s_.send(kNext);
        st().Frdp = false;
        // complete at 32 characters, or as soon as one of them cannot be a digit
        const bool complete = s_.waitFor([&] { return Str.size() >= kRowDigits || !isHexDigits(Str); }, bound);
        if (!complete && Str.isEmpty()) {
            s_.send(kEnd);
            fail(QStringLiteral("Programmer not responding"));
            return OpResult::NoAnswer;
        }
        if (Str.size() != kRowDigits || !isHexDigits(Str)) {
            s_.send(kEnd);
            fail(QStringLiteral("Bad answer from programmer\r\nin row ") + QString::number(i));
            return OpResult::BadAnswer;
        }
        records.append(QStringLiteral(":10%1").arg(i * 16, 4, 16, QLatin1Char('0')).toUpper() + QStringLiteral("00") +
                       Str);
        w().setGaugeProgress(i);
    }
    s_.send(kEnd);
    records.append(QStringLiteral(":00000001FF"));

    // the read parses its own records only, so a bad line of an imported file cannot hide them
    w().setInputLines(records);
    ParseDataR(st(), w());
    w().placeDumpCaret();
    w().enableDump();
    if (st().flagI)
        w().setCommandEnabled(Command::Verify, true);
    reportTransfer(QStringLiteral("Device successfully read"));
    return OpResult::Ok;
}

} // namespace tarnwick
