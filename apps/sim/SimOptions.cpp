/*
 * Turns the simulator's command line into a SimOptions value. parseSimOptions declares every
 * option on a QCommandLineParser, handles help and version, then checks and applies each value in
 * turn; the first bad value stops it with exit code 2 and a message on standard error. Text
 * options pass through decodeEscapes, which understands a small set of C escapes. The whole-number
 * options live in one table that both declares them to the parser and, after parsing, checks and
 * stores them through each entry's apply function. A nullopt with exitCode 0 means help or version
 * was printed and nothing should be served.
 */
#include "SimOptions.h"

#include "core/Chip.h"
#include "link/LinkFactory.h"

#include "messages/ToolVoice.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

namespace tarnwick {

namespace {

// Shown at the top of --help; the reset models named here are the same four the --reset error
// message lists.
const char* const kDescription =
    "Serves a simulated programmer board on a pseudo-terminal and prints its device path.\n"
    "Ends cleanly on SIGINT or SIGTERM. SIGUSR1 takes the chip out of the socket (the\n"
    "signature then reads FF FF and nothing is programmed), SIGUSR2 puts a new, erased one in.\n"
    "\n"
    "Reset models (--reset), played at each open of the terminal:\n"
    "  none      no reset: the board keeps its state between opens (default)\n"
    "  optiboot  Uno and newer Nano: 0.44 s deaf, then up to 1 s of its bootloader;\n"
    "            a byte that is not its protocol starts the sketch 80 ms later\n"
    "  oldboot   older Nano: 0.27 s deaf, then up to 1 s per byte; the fifth unknown\n"
    "            byte starts the sketch, \"E\" swallows the next five\n"
    "  fixed:MS  deaf for MS milliseconds, then the sketch";

// the options that take a whole number of 0 or more
struct IntOption {
    // The long option name without dashes; it is used both to declare the option and to read its
    // value back.
    const char* name;
    const char* valueName;
    const char* help;
    // Stores a value already checked to be 0 or more, converting it to the unit SimOptions keeps.
    void (*apply)(SimOptions& o, int value);
};

// The qint64 casts come before the multiplications, so large values do not overflow int, e.g.
// --program-us 1200 stores 1200000 ns and --erase-ms 10 stores 10000000 ns. An option added here
// is declared, checked and applied with nothing else to change.
const IntOption kIntOptions[] = {
    {"baud", "RATE", "Fix the line speed (default: the rate the host sets).", [](SimOptions& o, int v) { o.baud = v; }},
    {"program-us", "N", "Programming time per byte, microseconds (default 1200, the chip's byte write cycle).",
     [](SimOptions& o, int v) { o.programNsPerByte = qint64(v) * 1000; }},
    {"erase-ms", "N", "Erase time, milliseconds (default 10, the chip's erase pulse).",
     [](SimOptions& o, int v) { o.eraseNs = qint64(v) * 1'000'000; }},
    {"lock-ms", "N", "Time to program the lock bits, milliseconds (default 0).",
     [](SimOptions& o, int v) { o.lockNs = qint64(v) * 1'000'000; }},
    {"late-ms", "N", "Every answer comes N ms late.", [](SimOptions& o, int v) { o.faults.lateMs = v; }},
    {"late-signature", "N", "The Nth answer to \"GS\" (1: the first) comes 150 ms late.",
     [](SimOptions& o, int v) { o.faults.lateSignature = v; }},
    {"split", "N", "Answers arrive in two pieces, the first of N bytes.",
     [](SimOptions& o, int v) { o.faults.splitAfter = v; }},
    {"silent-after-rows", "N", "The board falls silent after N rows of a write or read.",
     [](SimOptions& o, int v) { o.faults.silentAfterRows = v; }},
    {"refuse-row", "N", "Write row N is answered \"-\".", [](SimOptions& o, int v) { o.faults.refuseWriteRow = v; }},
    {"garble-row", "N", "Read row N carries a non-hex digit.",
     [](SimOptions& o, int v) { o.faults.garbleReadRow = v; }},
    {"short-row", "N", "Read row N has 30 digits only.", [](SimOptions& o, int v) { o.faults.shortReadRow = v; }},
    {"vanish-after-rows", "N",
     "After N rows of a write or read the board disappears: the terminal closes and the "
     "simulator exits, as an unplugged adapter.",
     [](SimOptions& o, int v) { o.vanishAfterRows = v; }},
};

// Exit code 2 marks a usage error, and the message is followed by a pointer to --help.
int fail(const QString& message) {
    std::fprintf(stderr, "tarnwick-sim: %s\nTry 'tarnwick-sim --help'.\n", qPrintable(message));
    return 2;
}

// Returns the digit's value, 0 to 15, or -1 for any other character, including every non-ASCII
// one.
int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

} // namespace

// Returns nullopt on a trailing backslash or an unknown escape. Characters that are not escapes
// are copied as UTF-8, so a non-ASCII character adds more than one byte.
std::optional<QByteArray> decodeEscapes(const QString& text) {
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\\')) {
            out += QString(c).toUtf8();
            continue;
        }
        // A backslash at the very end has nothing to escape and fails the whole text.
        if (++i >= text.size())
            return std::nullopt;
        switch (text[i].unicode()) {
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case '0':
            out += '\0';
            break;
        case '\\':
            out += '\\';
            break;
        case 'x': {
            int value = 0, digits = 0;
            // Takes one or two hex digits, as many as follow, e.g. "\x4" gives byte 4 and "\x41F"
            // gives 'A' and then a plain 'F'.
            while (digits < 2 && i + 1 < text.size() && hexDigit(text[i + 1]) >= 0) {
                value = value * 16 + hexDigit(text[++i]);
                ++digits;
            }
            // A "\x" with no hex digit after it is an error rather than a zero byte.
            if (digits == 0)
                return std::nullopt;
            out += char(value);
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return out;
}

std::optional<SimOptions> parseSimOptions(const QStringList& arguments, int& exitCode) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(kDescription));
    // the program's own help and version: Qt's help option would add --help-all and Qt's options
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version."));
    parser.addOptions({help, version});
    const QCommandLineOption chip(
        QStringLiteral("chip"), QStringLiteral("The chip in the board (default 2051), erased unless --flash holds it."),
        QStringLiteral("1051|2051|4051|s2051|s4051"));
    const QCommandLineOption device(
        QStringLiteral("device"),
        QStringLiteral("Answer the signature with device code HH (hexadecimal), as an unknown 2 KB chip would."),
        QStringLiteral("HH"));
    const QCommandLineOption link(QStringLiteral("link"),
                                  QStringLiteral("Also make a symbolic link PATH to the device; it is removed at the "
                                                 "end while it still points there."),
                                  QStringLiteral("PATH"));
    const QCommandLineOption flash(
        QStringLiteral("flash"),
        QStringLiteral("Keep the chip's contents in FILE (raw bytes) across runs, saved after every written row."),
        QStringLiteral("FILE"));
    const QCommandLineOption silent(QStringLiteral("silent"), QStringLiteral("The board never answers."));
    const QCommandLineOption reset(QStringLiteral("reset"),
                                   QStringLiteral("How the board resets when the terminal is opened (see above)."),
                                   QStringLiteral("MODEL"), QStringLiteral("none"));
    const QCommandLineOption noise(QStringLiteral("noise"),
                                   QStringLiteral("Send TEXT at each reset, as a glitch on the line (C escapes such "
                                                  "as \\r \\n \\xHH allowed)."),
                                   QStringLiteral("TEXT"));
    const QCommandLineOption banner(
        QStringLiteral("banner"), QStringLiteral("Send TEXT when the sketch starts after a reset (C escapes allowed)."),
        QStringLiteral("TEXT"));
    const QCommandLineOption noChip(QStringLiteral("no-chip"),
                                    QStringLiteral("Start with the socket empty. SIGUSR1 takes the chip out, SIGUSR2 "
                                                   "puts a new, erased one in."));
    const QCommandLineOption identity(
        QStringLiteral("identity"),
        QStringLiteral("Answer \"GC\" with \"+\", TEXT and CR LF, as a board with Tarnwick's own sketch does "
                       "(C escapes allowed), e.g. \"%1\". The "
                       "features it names are played: \"stream\" (rows streamed, a refused row's followers answered "
                       "\"-\"), \"lock\" (\"GL1\", \"GL2\" set the lock bits), \"bulk\" (\"*\" reads a row as raw "
                       "bytes and a check byte), \"crc\" (framed rows), \"family\" (the AT89S parts answer). Without "
                       "it, a classic board that answers "
                       "\"+\".")
            .arg(QString::fromLatin1(simulatedIdentity().trimmed())),
        QStringLiteral("TEXT"));
    const QCommandLineOption fast(QStringLiteral("fast"),
                                  QStringLiteral("Programming and erasing take no time (for quick tests); "
                                                 "--program-us and --erase-ms still apply."));
    const QCommandLineOption adapter(
        QStringLiteral("adapter"),
        QStringLiteral("The USB adapter on the line: ftdi16 (an FTDI with its 16 ms latency timer; answers come in "
                       "packets of up to 62 bytes), ftdi1 (the same at 1 ms), ch340, u2 (the Uno's ATmega16U2; both "
                       "hand on what has come at each 1 ms frame), none (the default: bytes pass as they come). "
                       "The host's bytes leave every adapter at a frame boundary."),
        QStringLiteral("KIND"), QStringLiteral("none"));
    const QCommandLineOption autoReset(
        QStringLiteral("autoreset"),
        QStringLiteral("no: only the first open of the terminal plays the reset model, as a board without the DTR "
                       "capacitor (or a host that keeps DTR up); later hosts find the board as the last one left it."),
        QStringLiteral("yes|no"), QStringLiteral("yes"));
    // The whole-number options are added after these, from the table.
    parser.addOptions(
        {chip, device, link, flash, silent, reset, noise, banner, fast, identity, noChip, adapter, autoReset});
    for (const IntOption& o : kIntOptions)
        parser.addOption(QCommandLineOption(QString::fromLatin1(o.name), QString::fromLatin1(o.help),
                                            QString::fromLatin1(o.valueName)));

    exitCode = 0;
    // Unknown options and options missing their value end here with exit code 2.
    if (!parser.parse(arguments)) {
        exitCode = fail(parserProblem(parser.errorText()));
        return std::nullopt;
    }
    if (parser.isSet(help)) {
        // the usage line names the program, not the path it was started by
        QString text = parser.helpText();
        // Replaces everything up to the space after the program path, e.g. "Usage:
        // ./build/tarnwick-sim [options]" becomes "Usage: tarnwick-sim [options]"; the search
        // starts at 7 to skip the space inside "Usage: ".
        text.replace(0, text.indexOf(QLatin1Char(' '), 7), QStringLiteral("Usage: tarnwick-sim"));
        std::fputs(qPrintable(text), stdout);
        return std::nullopt;
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        return std::nullopt;
    }
    // The simulator takes no positional arguments, so the first one is reported.
    if (!parser.positionalArguments().isEmpty()) {
        exitCode = fail(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));
        return std::nullopt;
    }

    SimOptions o;
    // --chip sets the device code from the chip's facts; --device is checked after it and so
    // overrides it when both are given.
    if (parser.isSet(chip)) {
        const QString c = parser.value(chip);
        const auto picked = chipFromShortName(c);
        if (!picked) {
            exitCode = fail(QStringLiteral("unknown chip '%1' (%2)").arg(c, chipShortNames()));
            return std::nullopt;
        }
        // The chip's device code is held as hexadecimal text and parsed to an int here.
        o.deviceCode = QString::fromLatin1(chipFacts(*picked).device).toInt(nullptr, 16);
    }
    if (parser.isSet(device)) {
        bool ok = false;
        // A negative or larger value parses but is refused below, so only 00 to FF is accepted.
        const int code = parser.value(device).toInt(&ok, 16);
        if (!ok || code < 0 || code > 0xFF) {
            exitCode = fail(QStringLiteral("--device needs a hexadecimal byte"));
            return std::nullopt;
        }
        o.deviceCode = code;
    }
    // --fast zeroes these before the table is applied, so an explicit --program-us or --erase-ms
    // still sets its own time.
    if (parser.isSet(fast)) {
        o.programNsPerByte = 0;
        o.eraseNs = 0;
    }
    // value() of an unset option is empty, so an unset --link or --flash leaves its path empty.
    o.linkPath = parser.value(link);
    o.flashPath = parser.value(flash);
    o.faults.silent = parser.isSet(silent);
    o.noChip = parser.isSet(noChip);
    // --reset always has a value, its default "none", so parseLoader runs on every parse.
    if (!BoardStartup::parseLoader(parser.value(reset), o.startup)) {
        exitCode = fail(
            QStringLiteral("unknown reset model '%1' (none, optiboot, oldboot or fixed:MS)").arg(parser.value(reset)));
        return std::nullopt;
    }
    // As with --reset, the default "none" means an adapter kind is always parsed.
    const auto adapterKind = UsbAdapter::parse(parser.value(adapter).toStdString());
    if (!adapterKind) {
        exitCode = fail(QStringLiteral("unknown adapter '%1' (%2)")
                            .arg(parser.value(adapter), QString::fromLatin1(UsbAdapter::names())));
        return std::nullopt;
    }
    o.adapter = *adapterKind;
    // --autoreset defaults to yes; anything but exactly "yes" or "no", in any other case or
    // spelling, is refused.
    const QString autoResetValue = parser.value(autoReset);
    if (autoResetValue != QLatin1String("yes") && autoResetValue != QLatin1String("no")) {
        exitCode = fail(QStringLiteral("--autoreset takes yes or no, not '%1'").arg(autoResetValue));
        return std::nullopt;
    }
    o.autoReset = autoResetValue == QLatin1String("yes");
    // Each of the three is decoded even when unset, so its target is always assigned; the first
    // bad text names its option in the error.
    for (const auto& [option, target] : {std::pair{&noise, &o.startup.noise}, std::pair{&banner, &o.startup.banner},
                                         std::pair{&identity, &o.identity}}) {
        const auto bytes = decodeEscapes(parser.value(*option));
        if (!bytes) {
            exitCode = fail(QStringLiteral("--%1: a backslash starts an unknown escape").arg(option->names().first()));
            return std::nullopt;
        }
        *target = *bytes;
    }
    // Only a given --identity gets the CR LF ending, so an unset one stays empty unless the next
    // step fills it.
    if (parser.isSet(identity))
        o.identity += "\r\n";
    // an AT89S part answers only a board that speaks its serial interface: ours
    if (!parser.isSet(identity) && parser.isSet(chip) && parser.value(chip).startsWith(QLatin1Char('s')))
        o.identity = simulatedIdentity();

    // Each table option is read back by its name. A value must parse as a whole number of 0 or
    // more, e.g. "-3" or "1.5" fail with exit code 2, and the first bad one stops the parse.
    for (const IntOption& option : kIntOptions) {
        const QString name = QString::fromLatin1(option.name);
        if (!parser.isSet(name))
            continue;
        bool ok = false;
        const int value = parser.value(name).toInt(&ok);
        if (!ok || value < 0) {
            exitCode = fail(QStringLiteral("--%1 needs a whole number of 0 or more").arg(name));
            return std::nullopt;
        }
        option.apply(o, value);
    }
    return o;
}

} // namespace tarnwick
