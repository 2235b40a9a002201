#include "Commands.h"

#include "Serial.h"
#include "Target.h"
#include "Voltages.h"

namespace commands {

namespace {

// A host that goes quiet inside a mode for this long has gone; the board returns
// to idle rather than holding the chip in a programming mode.
constexpr uint16_t kModeIdleMs = 3000;
// The bytes of a write row follow its "+" after a 10 ms pause and come back to back.
constexpr uint16_t kRowByteMs = 250;

// The digit of "GL" follows its letters at once.
constexpr uint16_t kDigitMs = 100;

// The answer to "GC": the acknowledgement, then the firmware's name, version and features. The
// version comes from firmware/version.cmake, which the host's build reads as well.
const char kIdentity[] = "+Tarnwick " BOARD_VERSION " autobaud stream lock guard bulk fast calibrate\r\n";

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
    if (!voltages::programmingVoltageGood()) {
        serial::write('-'); // the host may ask "GV" why
        return;
    }
    target::erase();
    serial::write('+');
}

// Measurement mode lasts until the host sends "+" or goes quiet; a new command ends it as well.
int16_t voltages() {
    char answer[9];
    voltages::measure(answer);
    serial::write(answer, sizeof answer);
    for (;;) {
        const int16_t c = serial::readWithin(kModeIdleMs);
        if (c < 0 || c == '+')
            return -1;
        if (c == 'G')
            return c;
    }
}

// Within write or read mode: waits for the host's next "+"; false when "-" ends the mode or the
// host went quiet.
bool nextRow() {
    for (;;) {
        const int16_t c = serial::readWithin(kModeIdleMs);
        if (c < 0 || c == '-')
            return false;
        if (c == '+')
            return true;
    }
}

// A row's 16 bytes into `row` (none: dropped), each within the byte wait; returns how many came
// before they stopped.
uint8_t readRow(uint8_t* row) {
    for (uint8_t i = 0; i < kRowBytes; ++i) {
        const int16_t b = serial::readWithin(kRowByteMs);
        if (b < 0)
            return i;
        if (row)
            row[i] = uint8_t(b);
    }
    return kRowBytes;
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

// After a refused row the host may still have rows on the way (a streaming host keeps up to
// two unacknowledged): each framed row is read and refused, not programmed, until "-" comes
// where a row's "+" would.
void drainRows() {
    while (nextRow()) {
        const uint8_t got = readRow(nullptr);
        serial::write('-');
        if (got < kRowBytes && !dropRest(uint8_t(kRowBytes - got)))
            return;
    }
}

// A row that did not program: the socket made safe, the row refused, and whatever the host
// still sends of this mode refused too.
void refuseRow() {
    target::safeState();
    serial::write('-');
    drainRows();
}

// Write mode: each "+" brings a row of 16 raw bytes for the next 16 addresses. The next row
// may come in while this one is programmed; the receive buffer holds it. A row whose bytes stop
// for longer than the byte wait is refused at once, and its late rest dropped.
void write() {
    if (!voltages::programmingVoltageGood()) {
        serial::write('-'); // refused before the chip is touched; no write mode
        return;
    }
    serial::write('+');
    target::begin(target::Mode::ReadCode);
    while (nextRow()) {
        uint8_t row[kRowBytes];
        const uint8_t got = readRow(row);
        if (got < kRowBytes) {
            target::safeState();
            serial::write('-');
            if (dropRest(uint8_t(kRowBytes - got)))
                drainRows();
            return;
        }
        for (uint8_t i = 0; i < kRowBytes; ++i) {
            if (!target::write(row[i])) {
                refuseRow();
                return;
            }
            target::advance();
        }
        serial::write('+');
    }
}

// Within read mode: the host's next request, "+" (hex digits) or "*" (raw bytes); -1 when "-"
// ends the mode, -2 when the host went quiet or the fast line broke.
int16_t nextRequest() {
    for (;;) {
        const int16_t c = serial::readWithin(kModeIdleMs);
        if (c < 0 || serial::lineFault())
            return -2;
        if (c == '-')
            return -1;
        if (c == '+' || c == '*')
            return c;
    }
}

// Read mode from `request` on: each "+" asks for the next 16 bytes as 32 hex digits; each "*"
// for the same 16 bytes raw and a check byte, the inverted sum of the bytes and the row's
// number. The host may send several "*" ahead: they wait in the receive buffer, and the line
// back never idles. Returns how the mode ended, as nextRequest.
int16_t rows(int16_t request) {
    for (uint8_t row = 0; request >= 0; request = nextRequest(), ++row) {
        char answer[2 * kRowBytes];
        uint8_t sum = row;
        for (uint8_t i = 0; i < kRowBytes; ++i) {
            const uint8_t b = target::read();
            target::advance();
            if (request == '*') {
                answer[i] = char(b);
                sum = uint8_t(sum + b);
            } else {
                hex(b, answer + 2 * i);
            }
        }
        if (request == '*') {
            answer[kRowBytes] = char(~sum);
            serial::write(answer, kRowBytes + 1);
        } else {
            serial::write(answer, sizeof answer);
        }
    }
    return request;
}

void read() {
    serial::write('+');
    target::begin(target::Mode::ReadCode);
    const int16_t first = nextRequest();
    if (first >= 0)
        rows(first);
}

// "GF" and a digit: read mode on a faster line, 1 for 250000 baud, 2 for 500000, 3 for 1000000.
// The "+" goes at the connect rate; then both sides change, and the first request at the new
// rate confirms it. None within the bound, or a framing error: back to the connect rate, idle.
// The "-" that ends the mode is answered "+" at the fast rate, so the host knows when to change
// back; after silence the board changes back on its own.
void fastRead() {
    const int16_t digit = serial::readWithin(kDigitMs);
    if (digit < '1' || digit > '3') {
        serial::write('-');
        return;
    }
    serial::write('+');
    target::begin(target::Mode::ReadCode);
    serial::fastRate(kFastDivisors[digit - '1']);
    int16_t first = serial::readWithin(kFastConfirmMs);
    if (serial::lineFault() || (first != '*' && first != '+'))
        first = -2;
    if (rows(first) == -1)
        serial::write('+');
    const bool broke = serial::lineFault();
    serial::connectRate();
    if (broke)
        serial::garbage(); // the host may already be back at its own rate
}

// "GL" and a digit: 1 sets lock bit 1, 2 sets lock bit 1 and then lock bit 2.
void lock() {
    const int16_t level = serial::readWithin(kDigitMs);
    const bool done =
        (level == '1' || level == '2') && voltages::programmingVoltageGood() && target::lock(uint8_t(level - '0'));
    serial::write(done ? '+' : '-');
}

} // namespace

int16_t run(uint8_t letter) {
    int16_t next = -1;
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
        write();
        break;
    case 'R':
        read();
        break;
    case 'F':
        fastRead();
        break;
    case 'K':
        voltages::calibrate();
        break;
    default:
        serial::garbage();
        break;
    }
    target::safeState();
    return next;
}

} // namespace commands
