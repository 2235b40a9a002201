// tarnwick-cli: the programmer's operations from scripts and production lines.
#include "ConsoleWindow.h"
#include "image/HexParser.h"
#include "image/ImageCommands.h"
#include "image/TextFile.h"
#include "link/BaudRates.h"
#include "link/DeviceOperations.h"
#include "link/QtSerialLink.h"
#include "link/SimLink.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>
#include <memory>

using namespace tarnwick;

namespace {

enum Exit { ExitOk = 0, ExitDevice = 1, ExitUsage = 2, ExitFile = 3 };

const char* const kUsage = "usage: tarnwick-cli [-p PORT] [-b RATE] [-q] COMMAND [ARGS]\n"
                           "Try 'tarnwick-cli --help' for more.\n";

const char* const kHelp = "usage: tarnwick-cli [-p PORT] [-b RATE] [-q] [--force] COMMAND [ARGS]\n"
                          "\n"
                          "  -p, --port PORT   a port as `ports` lists it, a device path, or \"sim\" / \"sim:4051\":\n"
                          "                    the built-in simulated board with an erased AT89C2051 / AT89C4051\n"
                          "  -b, --baud RATE   one of the 16 rates of the baud-rate chooser (default 9600)\n"
                          "  -q, --quiet       no progress bar and no status lines, only errors\n"
                          "      --force       go on with a chip whose device code is unknown\n"
                          "\n"
                          "  ports                      list the serial ports, one per line\n"
                          "  dump FILE [--chip C]       print the hex dump of an Intel HEX file (no board needed)\n"
                          "  signature                  print the chip's maker and device\n"
                          "  erase                      erase the chip\n"
                          "  write FILE [--no-erase] [--no-verify]\n"
                          "                             erase the chip, write an Intel HEX file, read the chip\n"
                          "                             back and compare; --no-erase and --no-verify skip a step\n"
                          "  blank                      check that the chip is erased (every byte FF)\n"
                          "  read [-o OUT]              read the chip; OUT ending in .hex is saved as Intel HEX,\n"
                          "                             .bin as raw bytes, anything else as the dump text;\n"
                          "                             without -o the dump goes to standard output\n"
                          "  verify FILE                read the chip and compare it with an Intel HEX file\n"
                          "  power                      print the programming and reading voltages\n"
                          "\n"
                          "Every device command first checks the board (\"GC\") and reads the chip's signature,\n"
                          "which sets the chip's size. 'tarnwick-cli COMMAND --help' describes one command.\n"
                          "\n"
                          "Exit status: 0 success; 1 the board or the chip failed (no answer, a refused command,\n"
                          "a verification difference, a port that does not open); 2 a usage error; 3 a file that\n"
                          "cannot be read, parsed or written.\n";

struct CommandHelp {
    const char* name;
    const char* text;
};
const CommandHelp kCommandHelp[] = {
    {"ports", "usage: tarnwick-cli ports\nLists the serial ports the system reports, one per line.\n"},
    {"dump", "usage: tarnwick-cli dump FILE [--chip 2051|4051]\nPrints the hex dump of an Intel HEX file as the "
             "window shows it; the parse message goes to standard error.\n"},
    {"signature", "usage: tarnwick-cli [-p PORT] signature\nPrints the chip's maker and device codes.\n"},
    {"erase", "usage: tarnwick-cli [-p PORT] erase\nErases the chip: every byte becomes FF.\n"},
    {"write", "usage: tarnwick-cli [-p PORT] write FILE [--no-erase] [--no-verify]\nErases the chip, writes the "
              "Intel HEX file, reads the chip back and compares.\nFlash can only clear bits: without the erase, the "
              "chip holds the old and the new contents ANDed.\n"},
    {"blank", "usage: tarnwick-cli [-p PORT] blank\nReads the chip and checks that every byte is FF; the first "
              "byte that is not is reported.\n"},
    {"read", "usage: tarnwick-cli [-p PORT] read [-o OUT]\nReads the chip. OUT ending in .hex: Intel HEX; .bin: raw "
             "bytes; otherwise the dump text. Without -o the dump goes to standard output.\n"},
    {"verify", "usage: tarnwick-cli [-p PORT] verify FILE\nReads the chip and compares it with the Intel HEX file.\n"},
    {"power", "usage: tarnwick-cli [-p PORT] power\nPrints the board's programming and reading voltages.\n"},
};

void err(const QString& text) {
    std::fprintf(stderr, "tarnwick-cli: %s\n", qPrintable(text));
}
void out(const QString& text) {
    std::fprintf(stdout, "%s\n", qPrintable(text));
}

int usage(const QString& problem) {
    err(problem);
    std::fputs(kUsage, stderr);
    return ExitUsage;
}

struct Options {
    QString port = QStringLiteral("COM1");
    qint32 baud = 9600;
    bool quiet = false;
    bool force = false;
    QString command;
    QStringList args; // the command's own
    bool help = false;
};

// Imports a HEX file into the write image as the window's import does.
int importFile(MainState& state, ConsoleWindow& window, const QString& path) {
    state.sFileName = QFileInfo(path).fileName();
    try {
        window.setInputLines(readTextLines(path));
        if (!ParseDataW(state, window).completed) {
            err(ConsoleWindow::oneLine(window.statusText));
            return ExitFile;
        }
    } catch (const std::exception& e) {
        err(QString::fromUtf8(e.what()));
        return ExitFile;
    }
    state.flagI = true;
    return ExitOk;
}

int cmdDump(const Options& o) {
    QString file;
    int sign = kSign2051;
    for (int i = 0; i < o.args.size(); ++i) {
        const QString& a = o.args[i];
        if (a == QLatin1String("--chip") && i + 1 < o.args.size()) {
            const QString chip = o.args[++i];
            if (chip == QLatin1String("4051"))
                sign = kSign4051;
            else if (chip != QLatin1String("2051"))
                return usage(QStringLiteral("unknown chip '%1' (2051 or 4051)").arg(chip));
        } else if (file.isEmpty() && !a.startsWith(QLatin1Char('-'))) {
            file = a;
        } else {
            return usage(QStringLiteral("dump: unexpected argument '%1'").arg(a));
        }
    }
    if (file.isEmpty())
        return usage(QStringLiteral("dump needs a FILE"));
    MainState state;
    state.Sign = sign;
    ConsoleWindow window(true);
    if (const int rc = importFile(state, window, file))
        return rc;
    for (const QString& line : window.dumpLines())
        out(line);
    if (!o.quiet)
        std::fprintf(stderr, "%s\n", qPrintable(ConsoleWindow::oneLine(window.statusText)));
    return ExitOk;
}

// A session with the board: the port, the window and the operations.
class Device {
public:
    explicit Device(const Options& o) : o_(o), window_(o.quiet) {
        if (o.port.startsWith(QLatin1String("sim"), Qt::CaseInsensitive)) {
            link_ = std::make_unique<SimLink>(o.port.endsWith(QLatin1String("4051")) ? 0x41 : 0x21);
            portName_ = QStringLiteral("Simulator");
        } else {
            link_ = std::make_unique<QtSerialLink>();
            portName_ = o.port;
        }
        link_->setBaudRate(o.baud);
        window_.baudText = QString::number(o.baud);
        session_ = std::make_unique<LinkSession>(*link_, state_, window_);
        ops_ = std::make_unique<DeviceOperations>(*session_);
        images_.pauseMs = 0;
    }

    // The handshake, then the signature, which sets the chip's size.
    int open() {
        const OpResult r = ops_->Connect(portName_);
        if (r == OpResult::NotOpen)
            return fail(QStringLiteral("cannot open port %1").arg(o_.port));
        if (r != OpResult::Ok)
            return fail(QStringLiteral("Programmer not responding on %1").arg(o_.port));
        if (ops_->btnSignClick() != OpResult::Ok)
            return fail(QStringLiteral("the chip's signature could not be read"));
        const QString device = state_.Str.mid(3, 2);
        if (device != QLatin1String("21") && device != QLatin1String("41") && !o_.force)
            return fail(
                QStringLiteral("unknown device code '%1h'; use --force to go on with it as an AT89C2051").arg(device));
        return ExitOk;
    }

    int fail(const QString& message) {
        err(message);
        return ExitDevice;
    }
    // the status line of a failed operation, as the window would show it
    int failWithStatus() { return fail(ConsoleWindow::oneLine(window_.statusText)); }

    int read() {
        window_.beginTransfer(chipLastRow(state_.Sign) + 1);
        const OpResult r = ops_->btnReadClick();
        window_.endTransfer();
        return r == OpResult::Ok ? ExitOk : failWithStatus();
    }

    int verify() {
        if (images_.btnVerifyClick())
            return ExitOk;
        return failWithStatus();
    }

    MainState state_;
    const Options& o_;
    ConsoleWindow window_;
    std::unique_ptr<SerialLink> link_;
    QString portName_;
    std::unique_ptr<LinkSession> session_;
    std::unique_ptr<DeviceOperations> ops_;
    ImageCommands images_{state_, window_};
};

int cmdSignature(Device& d) {
    const QString text = d.window_.statusText;
    out(text.mid(text.indexOf(QStringLiteral("\r\n")) + 2));
    return ExitOk;
}

int cmdErase(Device& d) {
    return d.ops_->btnEraseClick() == OpResult::Ok ? ExitOk : d.failWithStatus();
}

int cmdWrite(Device& d, const QString& file, bool erase, bool verify) {
    if (const int rc = importFile(d.state_, d.window_, file))
        return rc;
    if (erase && d.ops_->btnEraseClick() != OpResult::Ok)
        return d.failWithStatus();
    d.window_.beginTransfer(std::min(d.state_.nSt, chipLastRow(d.state_.Sign)) + 1);
    const OpResult r = d.ops_->btnWriteClick();
    d.window_.endTransfer();
    if (r != OpResult::Ok)
        return d.fail(r == OpResult::Refused ? QStringLiteral("the board refused a row of the write")
                                             : ConsoleWindow::oneLine(d.window_.statusText));
    if (!verify)
        return ExitOk;
    if (const int rc = d.read())
        return rc;
    return d.verify();
}

int cmdBlank(Device& d) {
    if (const int rc = d.read())
        return rc;
    // an erased chip is what a write image of FF compares equal to
    d.state_.writeData.fill(0xFF);
    d.state_.writeEnd = chipSize(d.state_.Sign);
    return d.verify();
}

int cmdRead(Device& d, const QString& outPath) {
    if (const int rc = d.read())
        return rc;
    if (outPath.isEmpty()) {
        for (const QString& line : d.window_.dumpLines())
            out(line);
        return ExitOk;
    }
    const QString suffix = QFileInfo(outPath).suffix().toLower();
    const ExportKind kind = suffix == QLatin1String("hex")   ? ExportKind::IntelHex
                            : suffix == QLatin1String("bin") ? ExportKind::Binary
                                                             : ExportKind::DumpText;
    try {
        d.images_.exportTo(outPath, kind);
    } catch (const std::exception& e) {
        err(QString::fromUtf8(e.what()));
        return ExitFile;
    }
    return ExitOk;
}

int cmdVerify(Device& d, const QString& file) {
    if (const int rc = importFile(d.state_, d.window_, file))
        return rc;
    if (const int rc = d.read())
        return rc;
    return d.verify();
}

int cmdPower(Device& d) {
    const OpResult r = d.ops_->btnVControlClick(true);
    const QString text = d.window_.statusText;
    d.ops_->btnVControlClick(false);
    if (r != OpResult::Ok)
        return d.fail(QStringLiteral("the board sent no voltages"));
    for (const QString& line : text.split(QStringLiteral("\r\n")))
        out(line);
    return ExitOk;
}

int runDeviceCommand(const Options& o) {
    // the command's own arguments, checked before the board is touched
    QString file, outPath;
    bool erase = true, verify = true;
    const bool takesFile = o.command == QLatin1String("write") || o.command == QLatin1String("verify");
    for (int i = 0; i < o.args.size(); ++i) {
        const QString& a = o.args[i];
        if (o.command == QLatin1String("write") && a == QLatin1String("--no-erase"))
            erase = false;
        else if (o.command == QLatin1String("write") && a == QLatin1String("--no-verify"))
            verify = false;
        else if (o.command == QLatin1String("read") && (a == QLatin1String("-o") || a == QLatin1String("--output")) &&
                 i + 1 < o.args.size())
            outPath = o.args[++i];
        else if (takesFile && file.isEmpty() && !a.startsWith(QLatin1Char('-')))
            file = a;
        else
            return usage(QStringLiteral("%1: unexpected argument '%2'").arg(o.command, a));
    }
    if (takesFile && file.isEmpty())
        return usage(QStringLiteral("%1 needs a FILE").arg(o.command));
    if (takesFile && !QFileInfo(file).isReadable()) {
        err(QStringLiteral("Cannot open file \"%1\"").arg(file));
        return ExitFile;
    }

    Device d(o);
    if (const int rc = d.open())
        return rc;
    if (o.command == QLatin1String("signature"))
        return cmdSignature(d);
    if (o.command == QLatin1String("erase"))
        return cmdErase(d);
    if (o.command == QLatin1String("write"))
        return cmdWrite(d, file, erase, verify);
    if (o.command == QLatin1String("blank"))
        return cmdBlank(d);
    if (o.command == QLatin1String("read"))
        return cmdRead(d, outPath);
    if (o.command == QLatin1String("verify"))
        return cmdVerify(d, file);
    return cmdPower(d);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList all = app.arguments().mid(1);
    Options o;
    for (int i = 0; i < all.size(); ++i) {
        const QString& a = all[i];
        const bool hasValue = i + 1 < all.size();
        if ((a == QLatin1String("-p") || a == QLatin1String("--port")) && hasValue) {
            o.port = all[++i];
        } else if ((a == QLatin1String("-b") || a == QLatin1String("--baud")) && hasValue) {
            const QString rate = all[++i];
            if (!baudRateNames().contains(rate, Qt::CaseInsensitive))
                return usage(QStringLiteral("unknown baud rate '%1'").arg(rate));
            o.baud = StrToBaudRate(rate);
        } else if (a == QLatin1String("-q") || a == QLatin1String("--quiet")) {
            o.quiet = true;
        } else if (a == QLatin1String("--force")) {
            o.force = true;
        } else if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            o.help = true;
        } else if (o.command.isEmpty() && !a.startsWith(QLatin1Char('-'))) {
            o.command = a;
        } else if (!o.command.isEmpty()) {
            o.args.append(a);
        } else {
            return usage(QStringLiteral("unknown option '%1'").arg(a));
        }
    }

    if (o.help) {
        for (const CommandHelp& h : kCommandHelp) {
            if (o.command == QLatin1String(h.name)) {
                std::fputs(h.text, stdout);
                return ExitOk;
            }
        }
        std::fputs(kHelp, stdout);
        return ExitOk;
    }
    if (o.command.isEmpty())
        return usage(QStringLiteral("no command given"));
    if (o.command == QLatin1String("ports")) {
        for (const QString& name : systemPortNames())
            out(name);
        return ExitOk;
    }
    if (o.command == QLatin1String("dump"))
        return cmdDump(o);
    static const QStringList deviceCommands{
        QStringLiteral("signature"), QStringLiteral("erase"),  QStringLiteral("write"), QStringLiteral("blank"),
        QStringLiteral("read"),      QStringLiteral("verify"), QStringLiteral("power")};
    if (!deviceCommands.contains(o.command))
        return usage(QStringLiteral("unknown command '%1'").arg(o.command));
    return runDeviceCommand(o);
}
