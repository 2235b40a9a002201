// tarnwick-virtual-board: the programmer board in simulation, on a pseudo-terminal.
#include "VirtualBoard.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const kHelp =
    "usage: tarnwick-virtual-board [--chip 1051|2051|4051|s2051|s4051] [--flash FILE] [--link PATH]\n"
    "                              [--vpp V] [--vcc V] [--reference MV] [--boot HEX] [--sketch HEX]\n"
    "                              [--adapter KIND] [--autoreset yes|no] [--control]\n"
    "\n"
    "Runs the board's sketch on a simulated ATmega328P behind the Arduino bootloader, with an\n"
    "AT89C2051 (or another chip of the family) modelled on its pins, and serves its serial port on\n"
    "a pseudo-terminal.\n"
    "Prints the device path, then runs until SIGINT or SIGTERM. Each open of the device resets\n"
    "the board, as DTR does on an Uno. Steps outside the chip's datasheet go to standard error,\n"
    "and so does a simulation that falls more than 100 ms behind the wall clock.\n"
    "\n"
    "  --chip C      the chip in the socket (default 2051): 1051, 2051, 4051 (AT89C parts,\n"
    "                parallel programming with 12 V) or s2051, s4051 (AT89S parts, serial\n"
    "                programming at 5 V)\n"
    "  --flash FILE  the chip's contents, read at the start, written whenever a host closes the port\n"
    "  --link PATH   a symbolic link to the device\n"
    "  --vpp V, --vcc V  the 12 V and 5 V rails the dividers see (default 12.05 and 5.01); the chip\n"
    "                programs only with the 12 V rail at 11.5 to 12.5 V\n"
    "  --adapter K   the USB adapter: ftdi16 (an FTDI with its 16 ms latency timer), ftdi1 (the\n"
    "                same at 1 ms), ch340, u2 (the Uno's ATmega16U2), none (the default: bytes\n"
    "                pass as they come)\n"
    "  --autoreset no  only the first open resets the board, as without the DTR capacitor\n"
    "  --reference MV  the ATmega328P's internal reference in millivolts (default 1100; a part's own\n"
    "                lies within 1000 to 1200): the sketch reads both rails off by its error until\n"
    "                calibrated. The EEPROM, where the sketch keeps its calibration, lasts while the\n"
    "                board runs\n"
    "  --control     commands on standard input: 'state' (save the flash, print the figures and\n"
    "                the violations), 'remove' (take the chip out of the socket), 'insert' (put it\n"
    "                back), 'insert blank' (put in a blank chip), 'quit'; the end of the input ends\n"
    "                the board. Chip faults: 'fault ADDR MASK' (the bits in MASK of the byte at\n"
    "                ADDR stay 1), 'disturb' (programming a row clears bit 0 of the first byte of\n"
    "                the row below it, once that row is programmed), 'fault clear'. 'top RATE': the\n"
    "                host's adapter makes no rate above RATE, and what it sends faster is lost\n"
    "                ('top 0': any rate)\n"
    "\n"
    "Exit status: 0, or 1 when the chip saw a violation of its datasheet or the AVR crashed.\n";

} // namespace

// Parses the arguments into BoardOptions, starts the board and runs it until it stops. Exit status
// is 2 for a bad argument, 1 when start() fails or the run ends with violations or crashes, and 0
// otherwise.
int main(int argc, char** argv) {
    board::BoardOptions o;
    // These defaults come from build-time macros, and --boot and --sketch replace them. A flag
    // given twice keeps its last value, because each match overwrites the field.
    o.boot = TARNWICK_OPTIBOOT_HEX;
    o.sketch = TARNWICK_SKETCH_HEX;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A flag that takes a value but comes last matches none of the branches below and falls
        // through to the unknown-argument error. For example, "--vpp" alone at the end prints
        // "unknown argument '--vpp'" with the help and returns 2.
        const bool hasValue = i + 1 < argc;
        if (a == "--chip" && hasValue) {
            const std::string c = argv[++i];
            // partNamed gives an empty optional for a name it does not know, and that case is the
            // only one rejected here.
            const auto part = board::partNamed(c.c_str());
            if (!part) {
                std::fprintf(stderr, "tarnwick-virtual-board: unknown chip '%s' (1051, 2051, 4051, s2051 or s4051)\n",
                             c.c_str());
                return 2;
            }
            o.chip = *part;
        } else if (a == "--flash" && hasValue) {
            o.flashFile = argv[++i];
        } else if (a == "--link" && hasValue) {
            o.link = argv[++i];
        } else if (a == "--vpp" && hasValue) {
            o.vpp = std::atof(argv[++i]);
        } else if (a == "--reference" && hasValue) {
            o.referenceMv = std::atof(argv[++i]);
            // Accepts 900 to 1300 mV, a wider band than the 1000 to 1200 of real parts. For
            // example, 950 is taken and 1350 ends the program with status 2.
            if (o.referenceMv < 900 || o.referenceMv > 1300) {
                // argv[i] is already the value here, because the branch above advanced i past the
                // flag.
                std::fprintf(stderr, "tarnwick-virtual-board: a reference of %s mV is no ATmega328P's\n", argv[i]);
                return 2;
            }
        } else if (a == "--vcc" && hasValue) {
            o.vcc = std::atof(argv[++i]);
        } else if (a == "--boot" && hasValue) {
            o.boot = argv[++i];
        } else if (a == "--sketch" && hasValue) {
            o.sketch = argv[++i];
        } else if (a == "--adapter" && hasValue) {
            const std::string k = argv[++i];
            // parse returns an empty optional for an unknown kind. The error then lists the
            // accepted names from UsbAdapter::names().
            const auto kind = tarnwick::UsbAdapter::parse(k);
            if (!kind) {
                std::fprintf(stderr, "tarnwick-virtual-board: unknown adapter '%s' (%s)\n", k.c_str(),
                             tarnwick::UsbAdapter::names());
                return 2;
            }
            o.adapter = *kind;
        } else if (a == "--autoreset" && hasValue) {
            const std::string v = argv[++i];
            if (v != "yes" && v != "no") {
                std::fprintf(stderr, "tarnwick-virtual-board: --autoreset takes yes or no, not '%s'\n", v.c_str());
                return 2;
            }
            // Only the exact strings "yes" and "no" pass the check above, so autoReset is true
            // only for "yes".
            o.autoReset = v == "yes";
        } else if (a == "--control") {
            o.control = true;
        } else if (a == "-h" || a == "--help") {
            // Help that was asked for goes to standard output with status 0. After an unknown
            // argument, the same text goes to standard error with status 2.
            std::fputs(kHelp, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "tarnwick-virtual-board: unknown argument '%s'\n%s", a.c_str(), kHelp);
            return 2;
        }
    }
    board::VirtualBoard b(o);
    std::string error;
    // The message from start() is printed as its reason, and the program exits with 1 without
    // running the board.
    if (!b.start(error)) {
        std::fprintf(stderr, "tarnwick-virtual-board: %s\n", error.c_str());
        return 1;
    }
    // Only the device path goes to standard output. It is flushed at once because output to a pipe
    // is fully buffered, and a script waiting for the path would otherwise block until run()
    // returns.
    std::printf("%s\n", b.device().c_str());
    std::fflush(stdout);
    // Blocks until SIGINT or SIGTERM, or until the end of standard input with --control.
    b.run();
    // violationCount adds the chip's recorded datasheet violations to the AVR crashes, so either
    // one alone makes the status 1.
    return b.violationCount() > 0 ? 1 : 0;
}
