/*
 * Words the port's troubles for the user: why a port would not open, a port fault as it happens,
 * and a handshake that no board answered. An open failure is worded by its PortFailure kind,
 * adding the device's group, the processes holding it, or the ports the system lists, as each case
 * needs. The no-board message weighs how many bytes arrived and whether the rate is one that
 * Tarnwick's own sketch takes. Board bytes are always quoted through printableBytes, which escapes
 * what cannot be printed and cuts long answers short.
 */
#include "messages/PortMessages.h"

#include "link/KnownAdapters.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <iterator>

namespace tarnwick {

namespace {
// the rates a board with our own sketch takes: the chooser's from 1200 up (docs/board.md)
constexpr qint32 kOwnBoardRates[] = {1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000};

// An exact match against the list: 9600 is taken and 250000 is not.
bool ownBoardTakes(qint32 baud) {
    return std::find(std::begin(kOwnBoardRates), std::end(kOwnBoardRates), baud) != std::end(kOwnBoardRates);
}

// Joins all the rates but the last with commas and puts "and" before the last, giving "1200, 2400,
// … 128000 and 256000".
QString ownBoardRates() {
    QStringList names;
    for (qint32 rate : kOwnBoardRates)
        names.append(QString::number(rate));
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}
// at most this many of a board's bytes are quoted
constexpr int kQuotedBytes = 40;
} // namespace

// Matches COM followed by digits only, in any case: "com3" and "COM12" match, while "COM" and
// "/dev/COM1" do not.
bool isWindowsPortName(const QString& name) {
    static const QRegularExpression com(QStringLiteral("^COM[0-9]+$"), QRegularExpression::CaseInsensitiveOption);
    return com.match(name).hasMatch();
}

QString printableBytes(const QByteArray& bytes) {
    QString s;
    // Printable ASCII passes as it is. Any other byte, and the backslash itself, becomes \x with
    // two lowercase hex digits, so a carriage return shows as \x0d and a backslash as \x5c, and
    // the two can't be confused.
    for (char c : bytes.left(kQuotedBytes)) {
        const auto u = static_cast<unsigned char>(c);
        s += (u >= 0x20 && u < 0x7F && c != '\\') ? QString(QLatin1Char(c))
                                                  : QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    // The ellipsis appears only when more than 40 bytes came; exactly 40 get none.
    return bytes.size() > kQuotedBytes ? s + QStringLiteral("…") : s;
}

QString describePort(const PortListing& p) {
    // A port not on USB shows its path alone. A USB port adds the adapter's known name (or else
    // its description, or else "USB") and its vendor and product ids.
    if (!p.usb())
        return p.path;
    QString adapter = knownAdapterName(p.vendorId, p.productId);
    if (adapter.isEmpty())
        adapter = p.description.isEmpty() ? QStringLiteral("USB") : p.description;
    return QStringLiteral("%1 (%2 %3)").arg(p.path, adapter, p.vidPid());
}

QStringList portCandidates() {
    QStringList lines;
    for (const PortListing& p : listPorts())
        lines.append(describePort(p));
    return lines;
}

QString openFailureMessage(const QString& portName, const PortFailure& f) {
    using Kind = PortFailure::Kind;
    // The failure's own path comes first. A failure with no path, such as a missing name, falls
    // back to the name as given.
    const QString path = f.path.isEmpty() ? portName : f.path;
    switch (f.kind) {
    case Kind::Permission: {
        const QString group = deviceGroup(path);
        // When the device has no group, or belongs to root, no group advice is given and only the
        // system's reason is shown.
        if (group.isEmpty() || group == QLatin1String("root"))
            return QStringLiteral("no permission to open %1 (%2)").arg(path, f.reason);
        return QStringLiteral("no permission to open %1: it belongs to the group '%2'. Join it with "
                              "\"sudo usermod -aG %2 $USER\" (it takes effect at the next login), or install "
                              "Tarnwick's udev rule")
            .arg(path, group);
    }
    case Kind::Busy: {
        const QStringList holders = processesHolding(path);
        // When no holding process is named, the message says only that another program has the
        // port.
        if (holders.isEmpty())
            return QStringLiteral("%1 is busy: another program has it open").arg(path);
        return QStringLiteral("%1 is busy: held by process %2").arg(path, holders.join(QStringLiteral(", ")));
    }
    case Kind::NotFound: {
        // An empty name is caught before any ports are listed, as there is nothing to look for.
        if (portName.isEmpty())
            return QStringLiteral("no port name given");
        const QStringList ports = portCandidates();
        const QString found = ports.isEmpty() ? QStringLiteral("the system lists no serial ports")
                                              : QStringLiteral("ports found: ") + ports.join(QStringLiteral(", "));
        // the first start's "Com1", or a name brought over from Windows
        if (isWindowsPortName(portName))
            return QStringLiteral("%1 is a Windows port name: Linux names serial ports /dev/ttyUSB0, /dev/ttyACM0 "
                                  "and so on; %2")
                .arg(portName, found);
        return QStringLiteral("no such device %1; %2").arg(path, found);
    }
    case Kind::NotASerialPort:
        return QStringLiteral("%1 is not a serial port (%2)").arg(path, f.reason);
    case Kind::Gone:
        return QStringLiteral("%1 is gone (%2)").arg(path, f.reason);
    case Kind::Other:
    // Other, None and any kind not listed end in the general cannot-open text, with the system's
    // reason or "unknown reason".
    case Kind::None:
        break;
    }
    return QStringLiteral("cannot open %1: %2")
        .arg(path, f.reason.isEmpty() ? QStringLiteral("unknown reason") : f.reason);
}

// Fixed texts for the faults that carry no detail. System and Gone show the system's own words
// from detail, which may be empty.
QString linkFaultText(const LinkFault& fault) {
    switch (fault.kind) {
    case LinkFault::Kind::OpenFailed:
        return QStringLiteral("Unable to open com port");
    case LinkFault::Kind::NotOpen:
        return QStringLiteral("Port not open");
    case LinkFault::Kind::WriteTimeout:
        return QStringLiteral("Write time-out");
    case LinkFault::Kind::SettingsRefused:
        return QStringLiteral("Unable to apply the port settings");
    case LinkFault::Kind::System:
    case LinkFault::Kind::Gone:
        break;
    }
    return fault.detail;
}

QString noBoardMessage(const QString& portName, const DeviceError& e, qint32 baud) {
    // The wait is given in seconds with one decimal, so 2500 ms reads 2.5 s.
    const double seconds = std::chrono::duration<double>(e.waited).count();
    QString text = QStringLiteral("no board answered on %1 within %2 s").arg(portName).arg(seconds, 0, 'f', 1);
    // Our own sketch finds the host's rate by itself, within the rates it can make; a classic
    // board answers at its sketch's one rate only.
    if (e.bytesSeen == 0 && !ownBoardTakes(baud))
        return text + QStringLiteral(": nothing arrived (is the board powered and its sketch loaded? At %1 baud "
                                     "not even a board with Tarnwick's own sketch answers: it takes %2; try 115200)")
                          .arg(baud)
                          .arg(ownBoardRates());
    // Nothing arrived even though the rate is one Tarnwick's own sketch takes. The likely board is
    // then one whose sketch runs at another rate, so the tip asks for a rate other than the
    // present one.
    if (e.bytesSeen == 0)
        return text + QStringLiteral(": nothing arrived (is the board powered and its sketch loaded? A board with "
                                     "Tarnwick's own sketch answers at %1; any other board only at its sketch's "
                                     "rate: try another rate than %2)")
                          .arg(ownBoardRates())
                          .arg(baud);
    text += QStringLiteral(": %1 bytes arrived").arg(e.bytesSeen);
    // Some answers began with "+", but no "GC" sent to confirm them brought one back. This case
    // returns before the noise note.
    if (e.unconfirmed > 0)
        return text + QStringLiteral("; %1 answer(s) started with \"+\", but the \"GC\" sent to confirm each brought "
                                     "no answer starting with \"+\" (the last bytes: \"%2\")")
                          .arg(e.unconfirmed)
                          .arg(printableBytes(e.received));
    // More than 16 bytes with no answer starting with "+" is taken as noise from a wrong rate: 17
    // bytes add the hint, 16 do not.
    text += QStringLiteral(", and no answer started with \"+\" (the last: \"%1\")").arg(printableBytes(e.received));
    // a board on another speed answers every command with a burst of garbage
    if (e.bytesSeen > 16)
        text += QStringLiteral("; that much noise suggests a wrong baud rate (now %1)").arg(baud);
    return text;
}

} // namespace tarnwick
