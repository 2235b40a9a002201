#include "Commands.h"

#include "Serial.h"
#include "Target.h"
#include "Voltages.h"

#include <util/crc16.h>

namespace commands {

namespace {

// A host that goes quiet inside a mode for this long has gone; the board returns
// to idle rather than holding the chip in a programming mode.
constexpr uint16_t kModeIdleMs = 3000;
// The bytes of a write row follow its "+" after a 10 ms pause and come back to back.
constexpr uint16_t kRowByteMs = 250;

// The digit of "GL" follows its letters at once.
constexpr uint16_t kDigitMs = 100;
// Foreign bytes in a mode are dropped until the line has been quiet this long; once they have
// kept coming for kStrayMs, the mode ends.
constexpr uint16_t kQuietMs = 100;
constexpr uint16_t kStrayMs = 1000;
// A framed row: its address (2 bytes, high first), 16 bytes, the CRC of those 18 (high first).
constexpr uint8_t kFrameBytes = 2 + 16 + 2;
// A framed row's next byte is awaited this long: a stall shorter than this costs only its time.
constexpr uint16_t kFrameByteMs = 1500;

// A command that ended its mode this way wants garbage() once the board is idle again.
bool rearm = false;

// The answer to "GC": the acknowledgement, then the firmware's name, version and features. The
// version comes from firmware/version.cmake, which the host's build reads as well.
const char kIdentity[] = "+Tarnwick " BOARD_VERSION " autobaud stream lock guard bulk fast crc family calibrate\r\n";

// A fast read's first request comes at the new rate within this; else the board goes back.
constexpr uint16_t kFastConfirmMs = 100;
// The divisors (double speed) of 250000, 500000 and 1000000 baud, which 16 MHz makes exactly.
const uint8_t kFastDivisors[] = {7, 3, 1};

static_assert(sizeof kIdentity - 1 <= 80, "the host takes an identity of 80 characters at most");

constexpr uint8_t kRowBytes = 16;
const char kDigits[] = "0123456789ABCDEF";

void hex(uint8_t b, char* out) {
    out[0] = kDigits[b >> 4];
    out[1] = kDigits[b & 0x0F];
}

void signature() {
    target::begin(target::Mode::ReadSignature);
    char answer[5] = {'+'};
    hex(target::read(), answer + 1); // 000H: the maker
    target::advance();
    hex(target::read(), answer + 3); // 001H: the device
    target::safeState();
    serial::write(answer, sizeof answer);
}

void erase() {
    if (!target::voltageFits()) {
        serial::write('-'); // the host may ask "GV" why
        return;
    }
    target::erase();
    serial::write('+');
}

// Measurement mode lasts until the host sends "+" or goes quiet; a new command ends it as well.
// It takes no data, so whatever else comes ends it as a stray byte would any mode.
int16_t voltages() {
    char answer[9];
    voltages::measure(answer);
    serial::write(answer, sizeof answer);
    const int16_t c = serial::readWithin(kModeIdleMs);
    if (c < 0)
        return kDropNext;
    if (c == '+')
        return -1;
    if (c == 'G')
        return c;
    serial::dropUntilQuiet(kQuietMs);
    return -1;
}

// How a mode's wait for its next exchange ended, when it brought none.
constexpr int16_t kEnded = -1;   // "-" ended the mode
constexpr int16_t kSilent = -2;  // the host went quiet, or the fast line broke
constexpr int16_t kStrayed = -3; // bytes foreign to the mode kept coming

// The chip's address counter as the board has moved it since the mode began; kLost after the
// socket went to its safe state, which clears it.
constexpr uint16_t kLost = 0xFFFF;
uint16_t at = kLost;

// Foreign bytes (no exchange of the mode can start with them) have come since this time on the
// serial clock, with no exchange of the mode in between; none while `straying` is false.
bool straying = false;
uint32_t strayFrom = 0;

// The counter to `address`: on from where it is, or from 0 after a reset of it. A row asked
// again, or a frame whose address went back, costs a reset and up to 4095 pulses (15 ms).
void seek(uint16_t address) {
    if (address < at) {
        target::begin(target::Mode::ReadCode);
        at = 0;
    }
    for (; at != address; ++at)
        target::advance();
}

bool oneOf(int16_t c, const char* accepted) {
    for (; *accepted; ++accepted)
        if (c == *accepted)
            return true;
    return false;
}

// Within a mode: the first byte of the host's next exchange, one of `accepted`; or how the mode
// ended. A foreign byte is dropped with whatever follows it until the line has been quiet: it
// may be the rest of a row that lost its step, or a new host's "GC". When such bytes still come
// a second after the first of them, the host that entered the mode is gone: the mode ends, and
// its last burst is dropped, so that none of it reaches idle.
// `endable` false: the board has lost its step in a framed write, and a "-" may be a data byte
// of a stalled row: it is foreign too, until a frame checks again.
int16_t nextExchange(const char* accepted, bool endable = true) {
    for (;;) {
        const int16_t c = serial::readWithin(kModeIdleMs);
        if (c < 0 || serial::lineFault())
            return kSilent;
        if (c == '-' && endable)
            return kEnded;
        if (oneOf(c, accepted)) {
            straying = false;
            return c;
        }
        if (!straying) {
            straying = true;
            strayFrom = serial::waitedMs();
        } else if (serial::waitedMs() - strayFrom >= kStrayMs) {
            serial::dropUntilQuiet(kQuietMs);
            return kStrayed;
        }
        serial::dropUntilQuiet(kQuietMs);
    }
}

// A row's 16 bytes into `row` (none: dropped), each within the byte wait; returns how many came
// before they stopped.
uint8_t readRow(uint8_t* row, uint8_t count = kRowBytes, uint16_t waitMs = kRowByteMs) {
    // what the host sent ahead is in the buffer already: taken at once
    for (uint8_t i = row ? serial::readAvailable(row, count) : 0; i < count; ++i) {
        const int16_t b = serial::readWithin(waitMs);
        if (b < 0)
            return i;
        if (row)
            row[i] = uint8_t(b);
    }
    return count;
}

// The rest of a row whose bytes stopped may still come, late: it is read and dropped, so that
// none of it is taken for a row's "+" or for the "-" that ends the mode. False when the host
// went quiet instead.
bool dropRest(uint8_t missing) {
    for (; missing > 0; --missing)
        if (serial::readWithin(kModeIdleMs) < 0)
            return false;
    return true;
}

// The CRC-16/CCITT of a frame (the reflected polynomial 0x8408, from FFFF), as the host
// computes it.
uint16_t check(const uint8_t* bytes, uint8_t count) {
    uint16_t crc = 0xFFFF;
    for (uint8_t i = 0; i < count; ++i)
        crc = _crc_ccitt_update(crc, bytes[i]);
    return crc;
}

void answerRow(char status, const uint8_t* address) {
    const char answer[3] = {status, char(address[0]), char(address[1])};
    serial::write(answer, sizeof answer);
}

// 16 bytes programmed at the counter, each read back; false at the first that does not take,
// with the socket in its safe state.
bool program(const uint8_t* row) {
    for (uint8_t i = 0; i < kRowBytes; ++i) {
        if (!target::write(row[i])) {
            target::safeState();
            at = kLost;
            return false;
        }
        target::advance();
        ++at;
        serial::pump(); // the answer to the row before, if the UART had no room for all of it
    }
    return true;
}

// A framed row ("#" came): its address, 16 bytes and their check. Programmed only when the frame
// came whole and checks; then answered "+" and the address, "-" and the address when the chip
// did not take it (and every row after it in the mode is refused). A frame that does not check
// touches nothing: "!" and whatever address came, and the rest of the line is dropped until it
// is quiet. False then: the board has lost its step until a frame checks again.
bool framedRow(bool& refusing) {
    uint8_t frame[kFrameBytes] = {0, 0};
    const uint8_t got = readRow(frame, kFrameBytes, kFrameByteMs);
    const uint16_t sent = uint16_t(frame[kFrameBytes - 2]) << 8 | frame[kFrameBytes - 1];
    if (got < kFrameBytes || check(frame, kFrameBytes - 2) != sent) {
        answerRow('!', frame);
        serial::dropUntilQuiet(kQuietMs);
        return false;
    }
    if (!refusing) {
        seek(uint16_t(frame[0]) << 8 | frame[1]);
        refusing = !program(frame + 2);
    }
    answerRow(refusing ? '-' : '+', frame);
    return true;
}

// How a mode ended, as run() hands it on: after a silence the host may still have bytes on the
// way (a stalled row's rest, rows it sent again): the next burst is dropped. Stray bytes have
// been dropped to a quiet line already.
int16_t ended(int16_t how) {
    return how == kSilent ? kDropNext : -1;
}

// Write mode: "+" brings a row of 16 raw bytes for the next 16 addresses, "#" a framed row for
// the address it names. The next row may come in while this one is programmed; the receive
// buffer holds it. A raw row whose bytes stop for longer than the byte wait is refused at once,
// and its late rest dropped. After a refused row every further row is refused, not programmed,
// until "-" comes where a row would.
int16_t write() {
    if (!target::voltageFits()) {
        serial::write('-'); // refused before the chip is touched; no write mode
        return -1;
    }
    serial::write('+');
    target::begin(target::Mode::ReadCode);
    at = 0;
    bool refusing = false;
    bool inStep = true;
    for (;;) {
        const int16_t c = inStep ? nextExchange("+#") : nextExchange("#", false);
        if (c < 0)
            return ended(c);
        if (c == '#') {
            inStep = framedRow(refusing);
            continue;
        }
        uint8_t row[kRowBytes];
        const uint8_t got = readRow(row);
        if (got < kRowBytes) {
            target::safeState();
            at = kLost;
            refusing = true;
            serial::write('-');
            if (!dropRest(uint8_t(kRowBytes - got)))
                return kDropNext;
            continue;
        }
        if (!refusing && at != kLost)
            refusing = !program(row);
        else
            refusing = true;
        serial::write(refusing ? '-' : '+');
    }
}

// Read mode from `request` on: each "+" asks for the next 16 bytes as 32 hex digits; each "*"
// for the same 16 bytes raw and a check byte, the inverted sum of the bytes and the row's
// number; "#" and an address for the row there, framed: the address, the 16 bytes and their
// CRC. The host may send several requests ahead: they wait in the receive buffer, and the line
// back never idles. Returns how the mode ended, as nextExchange.
int16_t rows(int16_t request) {
    for (; request >= 0; request = nextExchange("+*#")) {
        uint8_t frame[kFrameBytes];
        if (request == '#') {
            if (readRow(frame, 2) < 2) {
                serial::dropUntilQuiet(kQuietMs); // a request cut short: nothing to answer
                continue;
            }
            seek(uint16_t(frame[0]) << 8 | frame[1]);
        } else if (at == kLost) {
            seek(0);
        }
        const uint8_t row = uint8_t(at >> 4);
        char answer[2 * kRowBytes];
        uint8_t sum = row;
        for (uint8_t i = 0; i < kRowBytes; ++i) {
            const uint8_t b = target::read();
            target::advance();
            serial::pump(); // the row before this one goes out while the chip is read
            frame[2 + i] = b;
            sum = uint8_t(sum + b);
            hex(b, answer + 2 * i);
        }
        at = uint16_t(at + kRowBytes);
        if (request == '#') {
            const uint16_t crc = check(frame, kFrameBytes - 2);
            frame[kFrameBytes - 2] = uint8_t(crc >> 8);
            frame[kFrameBytes - 1] = uint8_t(crc);
            serial::write(reinterpret_cast<const char*>(frame), kFrameBytes);
        } else if (request == '*') {
            frame[kFrameBytes - 2] = uint8_t(~sum);
            serial::write(reinterpret_cast<const char*>(frame + 2), kRowBytes + 1);
        } else {
            serial::write(answer, sizeof answer);
        }
    }
    return request;
}

int16_t read() {
    serial::write('+');
    target::begin(target::Mode::ReadCode);
    at = 0;
    const int16_t first = nextExchange("+*#");
    return ended(first >= 0 ? rows(first) : first);
}

// "GF" and a digit: read mode on a faster line, 1 for 250000 baud, 2 for 500000, 3 for 1000000.
// The "+" goes at the connect rate; then both sides change, and the first request at the new
// rate confirms it. None within the bound, or a framing error: back to the connect rate, idle.
// The "-" that ends the mode is answered "+" at the fast rate, so the host knows when to change
// back; after silence the board changes back on its own.
int16_t fastRead() {
    const int16_t digit = serial::readWithin(kDigitMs);
    if (digit < '1' || digit > '3') {
        serial::write('-');
        return -1;
    }
    serial::write('+');
    target::begin(target::Mode::ReadCode);
    at = 0;
    serial::fastRate(kFastDivisors[digit - '1']);
    int16_t first = serial::readWithin(kFastConfirmMs);
    const bool confirmed = !serial::lineFault() && (first == '*' || first == '+' || first == '#');
    const int16_t how = confirmed ? rows(first) : kSilent;
    if (how == kEnded)
        serial::write('+');
    const bool broke = serial::lineFault();
    serial::connectRate();
    rearm = broke; // the host may already be back at its own rate
    // a fast line that was never confirmed ends as before; one that went quiet or strayed
    // drops what comes next, as any mode does
    return confirmed ? ended(how) : -1;
}

// "GL" and a digit: 1 sets lock bit 1, 2 sets lock bit 1 and then lock bit 2.
void lock() {
    const int16_t level = serial::readWithin(kDigitMs);
    const bool done = (level == '1' || level == '2') && target::voltageFits() && target::lock(uint8_t(level - '0'));
    serial::write(done ? '+' : '-');
}

} // namespace

int16_t run(uint8_t letter) {
    int16_t next = -1;
    rearm = false;
    straying = false;
    const bool mode = letter == 'V' || letter == 'W' || letter == 'R' || letter == 'F';
    serial::hold(mode);
    switch (letter) {
    case 'C':
        serial::write(kIdentity, sizeof kIdentity - 1);
        break;
    case 'L':
        lock();
        break;
    case 'S':
        signature();
        break;
    case 'E':
        erase();
        break;
    case 'V':
        next = voltages();
        break;
    case 'W':
        next = write();
        break;
    case 'R':
        next = read();
        break;
    case 'F':
        next = fastRead();
        break;
    case 'K':
        voltages::calibrate();
        break;
    default:
        rearm = true;
        break;
    }
    target::safeState();
    serial::hold(false);
    if (rearm)
        serial::garbage();
    return next;
}

} // namespace commands
