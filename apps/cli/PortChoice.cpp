/*
 * Turns what -p said into a list of serial port paths, or into a failure carrying an exit status,
 * a JSON kind and a message. choosePorts walks the names in order: "auto" and "all" go to
 * automatic, "usb:" names to byUsbId, Windows names fail, and anything else is taken as a path.
 * The first failing name ends the whole choice. A port counts as a board when it is on USB and its
 * vendor and product ids name a known adapter; the automatic choice and the port listings both use
 * that test. savedConnection reads the window's settings file only if it exists, and portTable and
 * portObjects give the same listing as aligned text or as JSON.
 */
#include "cli/PortChoice.h"

#include "cli/Report.h"
#include "link/KnownAdapters.h"
#include "link/PortDiagnosis.h"
#include "messages/PortMessages.h"
#include "settings/IniFile.h"
#include "settings/SettingsFile.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>

namespace tarnwick::cli {

namespace {

// "COM1", "com3": what Windows calls its serial ports
bool isWindowsPortName(const QString& name) {
    // Static, so the pattern is compiled once; anchored and case-insensitive, so "com3" matches
    // but "COM" or "/dev/COM1" does not.
    static const QRegularExpression com(QStringLiteral("^COM[0-9]+$"), QRegularExpression::CaseInsensitiveOption);
    return com.match(name).hasMatch();
}

// A port without USB ids, or whose ids name no known adapter, is never a board, so automatic never
// picks it.
bool isBoard(const PortListing& p) {
    return p.usb() && !knownAdapterName(p.vendorId, p.productId).isEmpty();
}

QString listing(const QList<PortListing>& ports) {
    if (ports.isEmpty())
        return QStringLiteral("the system lists no serial ports");
    QStringList lines;
    for (const PortListing& p : ports)
        lines.append(QStringLiteral("  ") + describePort(p));
    return lines.join(QLatin1Char('\n'));
}

// With two boards plugged in, "auto" fails with ExitUsage and lists both, while "all" returns both
// paths; with one board either returns it, but only "auto" adds the "using ..." note.
PortChoice automatic(bool all) {
    const QList<PortListing> ports = listPorts();
    QList<PortListing> boards;
    for (const PortListing& p : ports)
        if (isBoard(p))
            boards.append(p);
    PortChoice c;
    if (boards.isEmpty()) {
        // No board at all is a device failure rather than a usage one; the message lists every
        // port the system has, so the user can name one with -p.
        c.exit = ExitDevice;
        c.kind = QStringLiteral("no-board");
        c.message = QStringLiteral("no port with a known USB adapter (Arduino, CH340, CH9102, FTDI, CP210x, PL2303); "
                                   "name one with -p. Ports:\n") +
                    listing(ports);
        return c;
    }
    if (boards.size() > 1 && !all) {
        c.exit = ExitUsage;
        c.kind = QStringLiteral("usage");
        c.message =
            QStringLiteral("several ports could be the board; name one with -p, or use -p all:\n") + listing(boards);
        return c;
    }
    for (const PortListing& p : boards)
        c.ports.append(p.path);
    if (!all)
        c.message = QStringLiteral("using %1").arg(describePort(boards.first()));
    return c;
}

// "usb:1a86:7523" or "usb:0403:6001:A50285BI"
PortChoice byUsbId(const QString& name) {
    // "usb:1a86:7523" gives three fields and "usb:0403:6001:A50285BI" four; a serial number
    // holding a ':' gives five and is refused.
    const QStringList fields = name.split(QLatin1Char(':'));
    bool okV = false, okP = false;
    // value() gives an empty string for a missing field, which fails to parse, so a short name
    // fails through the ok flags as well as the size check; "1a86" parses as 0x1A86.
    const quint16 vid = fields.value(1).toUShort(&okV, 16);
    const quint16 pid = fields.value(2).toUShort(&okP, 16);
    PortChoice c;
    if (fields.size() < 3 || fields.size() > 4 || !okV || !okP) {
        c.exit = ExitUsage;
        c.kind = QStringLiteral("usage");
        c.message = QStringLiteral("'%1' is not usb:VID:PID[:SERIAL] (hexadecimal ids)").arg(name);
        return c;
    }
    const QString serial = fields.value(3);
    const QList<PortListing> ports = listPorts();
    for (const PortListing& p : ports)
        if (p.vendorId == vid && p.productId == pid && (serial.isEmpty() || p.serialNumber == serial))
            c.ports.append(p.path);
    if (c.ports.isEmpty()) {
        c.exit = ExitDevice;
        c.kind = QStringLiteral("no-board");
        // mid(4) drops the "usb:" prefix, so the message names "1a86:7523".
        c.message = QStringLiteral("no port with the USB adapter %1. Ports:\n").arg(name.mid(4)) + listing(ports);
    } else if (c.ports.size() > 1) {
        c.exit = ExitUsage;
        c.kind = QStringLiteral("usage");
        c.message = QStringLiteral("several ports have the USB adapter %1 (give its serial number, or name the "
                                   "port): %2")
                        .arg(name.mid(4), c.ports.join(QStringLiteral(", ")));
        // An ambiguous match keeps no ports alongside its non-zero exit, so no path from it can be
        // used.
        c.ports.clear();
    }
    return c;
}

} // namespace

PortChoice choosePorts(const QStringList& requested, const QString& savedPort) {
    // A saved Windows name counts as nothing saved, so the choice falls back to "auto".
    const bool useSaved = !savedPort.isEmpty() && !isWindowsPortName(savedPort);
    const QStringList names =
        requested.isEmpty() ? QStringList{useSaved ? savedPort : QStringLiteral("auto")} : requested;
    PortChoice all;
    // For example "auto" or "/dev/ttyUSB0,usb:0403:6001"; a failure gets a copy too, so its report
    // says what was asked.
    all.asked = names.join(QLatin1Char(','));
    for (const QString& name : names) {
        PortChoice one;
        // Checked before the other forms, so "COM1" given with -p fails at once with a hint
        // instead of being opened as a path.
        if (isWindowsPortName(name)) {
            one.exit = ExitDevice;
            one.kind = QStringLiteral("not-open");
            one.message = QStringLiteral("%1 is a Windows port name: Linux names serial ports /dev/ttyUSB0, "
                                         "/dev/ttyACM0 and so on; 'tarnwick-cli ports' lists them, -p auto takes "
                                         "the one board plugged in")
                              .arg(name);
        } else if (name == QLatin1String("auto") || name == QLatin1String("all"))
            one = automatic(name == QLatin1String("all"));
        else if (name.startsWith(QLatin1String("usb:"), Qt::CaseInsensitive))
            one = byUsbId(name);
        else
            one.ports = {name};
        // A failure returns alone: ports gathered from earlier names are dropped, and no session
        // starts.
        if (one.exit != 0) {
            one.asked = all.asked;
            return one;
        }
        // Notes from several names are joined one per line.
        if (!one.message.isEmpty())
            all.message += (all.message.isEmpty() ? QString() : QStringLiteral("\n")) + one.message;
        // Duplicates are dropped and the first order kept, so "auto" together with the path it
        // finds gives one session.
        for (const QString& p : one.ports)
            if (!all.ports.contains(p))
                all.ports.append(p);
    }
    return all;
}

SavedConnection savedConnection() {
    const QString path = settings::settingsPath();
    // No settings file: both fields come back empty, and IniFile never touches the path.
    if (!QFileInfo(path).isFile())
        return {};
    IniFile ini(path);
    ini.load();
    // Trimmed so stray spaces in the file never become part of a port name; the rate stays text
    // here and is not parsed.
    return {ini.readString(settings::kConnect, settings::kComPort, QString()).trimmed(),
            ini.readString(settings::kConnect, settings::kBaudRate, QString()).trimmed()};
}

namespace {

// The known adapter's name is preferred over the system's own description.
QString adapterOf(const PortListing& p) {
    const QString adapter = p.usb() ? knownAdapterName(p.vendorId, p.productId) : QString();
    return !adapter.isEmpty() ? adapter : p.description;
}

QString tableLine(const QString& path, const QString& adapter, const QString& usb, const QString& serial,
                  const QString& board) {
    // Empty fields show as "-" so every column holds a word.
    const auto orDash = [](const QString& text) { return text.isEmpty() ? QStringLiteral("-") : text; };
    // Columns are padded to 20, 24, 9 and 16 characters; a longer value pushes the later columns
    // right rather than being cut. trimmed() drops the padding left when the board column is
    // empty.
    return QStringLiteral("%1  %2  %3  %4  %5")
        .arg(path.leftJustified(20), orDash(adapter).leftJustified(24), orDash(usb).leftJustified(9),
             orDash(serial).leftJustified(16), board)
        .trimmed();
}

} // namespace

// The header goes through tableLine too, so it lines up with the rows.
QStringList portTable() {
    QStringList lines{tableLine(QStringLiteral("PORT"), QStringLiteral("ADAPTER"), QStringLiteral("USB ID"),
                                QStringLiteral("SERIAL"), QStringLiteral("BOARD"))};
    for (const PortListing& p : listPorts())
        lines.append(tableLine(p.path, adapterOf(p), p.usb() ? p.vidPid() : QString(), p.serialNumber,
                               isBoard(p) ? QStringLiteral("board") : QString()));
    return lines;
}

// Same fields as portTable, but empty values stay empty strings and "board" is a JSON boolean.
QJsonArray portObjects() {
    QJsonArray ports;
    for (const PortListing& p : listPorts())
        ports.append(QJsonObject{{QStringLiteral("path"), p.path},
                                 {QStringLiteral("adapter"), adapterOf(p)},
                                 {QStringLiteral("usb"), p.usb() ? p.vidPid() : QString()},
                                 {QStringLiteral("serial"), p.serialNumber},
                                 {QStringLiteral("board"), isBoard(p)}});
    return ports;
}

} // namespace tarnwick::cli
