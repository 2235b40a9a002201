#include "Serial.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/wdt.h>
#include <util/atomic.h>

namespace serial {

namespace {

// The rates a host may pick, each as the double-speed divisor that comes nearest: all of
// them within 2.5 % at 16 MHz (128000 as 125000, 256000 as 250000, 115200 as 117647).
constexpr uint32_t kRates[] = {256000, 128000, 115200, 57600, 56000, 38400, 19200, 14400, 9600, 4800, 2400, 1200};
constexpr uint8_t kRateCount = sizeof kRates / sizeof kRates[0];

constexpr uint16_t divisor(uint32_t rate) {
    return uint16_t((F_CPU + rate * 4) / (rate * 8) - 1);
}
constexpr bool within(uint32_t rate) {
    const uint32_t made = F_CPU / (8UL * (divisor(rate) + 1UL));
    return (made > rate ? made - rate : rate - made) * 1000 <= rate * 25;
}
constexpr bool allWithin(uint8_t i = 0) {
    return i == kRateCount || (within(kRates[i]) && allWithin(uint8_t(i + 1)));
}
static_assert(allWithin(), "a rate the clock does not make within 2.5 %");

// A host's bit at each rate in quarters of a CPU cycle (timer 1 counts cycles). A measured bit
// takes the rate whose bit is nearest, so each decision boundary lies halfway between the hosts'
// own bits, not the board's: 56000 and 57600, 2.8 % apart, each keep 1.4 % of margin.
constexpr uint16_t quarterBit(uint32_t rate) {
    return uint16_t((F_CPU * 4 + rate / 2) / rate);
}
const uint16_t kQuarterBits[kRateCount] = {quarterBit(kRates[0]), quarterBit(kRates[1]),  quarterBit(kRates[2]),
                                           quarterBit(kRates[3]), quarterBit(kRates[4]),  quarterBit(kRates[5]),
                                           quarterBit(kRates[6]), quarterBit(kRates[7]),  quarterBit(kRates[8]),
                                           quarterBit(kRates[9]), quarterBit(kRates[10]), quarterBit(kRates[11])};
const uint16_t kDivisors[kRateCount] = {divisor(kRates[0]), divisor(kRates[1]),  divisor(kRates[2]),
                                        divisor(kRates[3]), divisor(kRates[4]),  divisor(kRates[5]),
                                        divisor(kRates[6]), divisor(kRates[7]),  divisor(kRates[8]),
                                        divisor(kRates[9]), divisor(kRates[10]), divisor(kRates[11])};
constexpr uint16_t kFastestBit = uint16_t(F_CPU / kRates[0]);
constexpr uint16_t kSlowestBit = uint16_t(F_CPU / kRates[kRateCount - 1]);

// Start bits of 115200 and faster (139 cycles at most) would end while the interrupt that saw
// them fall is still running: it watches the line itself for this long after the fall, and so
// returns before the slower rates' start bits end (57600: 278 cycles), whose rise is timed by an
// interrupt of its own.
constexpr uint16_t kWatchCycles = 160;
// Watching, the rise is seen this much later than the interrupt, which reads the timer some
// 12 cycles after the edge, would have seen it: added back.
constexpr uint16_t kWatchLag = 10;

// Timer 2 ticks every 64 us. A low edge counts as a start bit only after the line has been
// high for 12 ms: longer than any high run inside frames at 1200 baud (9 bits, 7.5 ms), and
// longer than the classic host's 10 ms pause before a row's raw bytes.
constexpr uint8_t kQuietTicks = 188;
// A start bit longer than 4 ms is no rate the board makes (timer 1 would also wrap).
constexpr uint8_t kLongTicks = 64;
// The high run up to the next fall: 3 bits at 1200 baud are 2.5 ms; with the longest start bit
// the two stay within timer 1's 4 ms.
constexpr uint8_t kLongHighTicks = 47;

// A line that never goes quiet is dropped for this long at most, so that the caller can give up.
constexpr uint32_t kDropBoundMs = 1000;

// The ring buffer the receive interrupt fills; a power of two.
constexpr uint8_t kRingSize = 128;
volatile uint8_t ring[kRingSize];
volatile uint8_t head = 0; // written by the interrupt
volatile uint8_t tail = 0;

// Bytes written that the UART (one in UDR0, one shifting out) had no room for yet: they leave
// whenever the sketch next waits or writes, so an answer never holds the sketch for its line
// time. Polled, not an interrupt: nothing may delay the pin change that times a start bit.
constexpr uint8_t kTxSize = 32;
uint8_t txRing[kTxSize];
uint8_t txHead = 0;
uint8_t txTail = 0;

} // namespace

enum class Baud : uint8_t {
    Idle,     // the rate holds
    Armed,    // the next start bit after a quiet line is measured
    StartBit, // a start bit has fallen: waiting for it to end
    NextFall, // waiting for the next fall in the same frame
    Settling, // a new rate is set; the receiver waits for the line to be quiet
};
static_assert(uint8_t(Baud::Armed) == 1, "the interrupt's first instructions test for Armed");

} // namespace serial

// The measurement's state and the time of the last edge on RXD, also read by the pin change
// interrupt's first instructions (below).
extern "C" volatile serial::Baud tarnwickBaudState;
volatile serial::Baud tarnwickBaudState = serial::Baud::Idle;
extern "C" volatile uint16_t tarnwickEdgeAt;
volatile uint16_t tarnwickEdgeAt = 0;

namespace serial {
namespace {

volatile Baud& state = tarnwickBaudState;
// While a fast read holds the line at a rate set by command, nothing measures it: a framing
// error is noted for the command to see, and silence arms nothing.
volatile bool pinned = false;
volatile bool fault = false;
// Inside a mode the rate holds as well: a framing error or a silence mid-row arms nothing, so a
// stall or a glitch never sets the line to a rate taken from a data byte.
volatile bool held = false;
uint16_t connectDivisor = 0;
volatile uint16_t fell = 0;     // timer 1 at the start bit's fall
volatile uint16_t startBit = 0; // its length in cycles

// Silence while waiting for a byte, in CPU cycles: each second of it re-arms the measurement,
// so a board whose rate is wrong for the host hears it again by itself.
constexpr uint32_t kSilentCycles = F_CPU;
uint32_t silentCycles = 0;
uint16_t lastLook = 0; // timer 1 at the last look of a wait
// The time spent waiting for the line, in cycles: the clock of the modes' stray-byte rule.
uint32_t waitedCycles = 0;

inline __attribute__((always_inline)) bool quiet() {
    return (TIFR2 & _BV(TOV2)) || TCNT2 >= kQuietTicks;
}

inline __attribute__((always_inline)) bool ticksAtLeast(uint8_t ticks) {
    return (TIFR2 & _BV(TOV2)) || TCNT2 >= ticks;
}

inline __attribute__((always_inline)) void restartTicks() {
    TCNT2 = 0;
    TIFR2 = _BV(TOV2);
}

void receiver(bool on) {
    if (on)
        UCSR0B = uint8_t(_BV(RXEN0) | _BV(RXCIE0) | _BV(TXEN0));
    else
        UCSR0B = _BV(TXEN0); // turning the receiver off drops the byte it is in the middle of
}

// Called with interrupts off.
void arm() {
    restartTicks();
    PCIFR = _BV(PCIF2);
    PCMSK2 = _BV(PCINT16);
    PCICR |= _BV(PCIE2);
    state = Baud::Armed;
}

void disarm() {
    PCICR &= uint8_t(~_BV(PCIE2));
    state = Baud::Idle;
}

uint16_t currentDivisor() {
    return uint16_t((uint16_t(UBRR0H) << 8) | UBRR0L);
}

// The start bit fell at `now` (timer 1). A fast one is watched to its end here; one that has
// already ended at the first look is shorter than any but 256000's.
inline __attribute__((always_inline)) void startBitFell(uint16_t now) {
    fell = now;
    restartTicks();
    state = Baud::StartBit;
    uint16_t width = 0;
    if (PIND & _BV(PD0)) {
        width = kFastestBit;
    } else {
        for (;;) {
            const uint16_t at = TCNT1;
            if (PIND & _BV(PD0)) {
                width = uint16_t(at - now + kWatchLag);
                break;
            }
            if (uint16_t(at - now) > kWatchCycles)
                return; // a slower rate: its rise comes as an interrupt of its own
        }
    }
    startBit = width;
    PCIFR = _BV(PCIF2); // the start bit's end is taken; the next edge is the next fall
    restartTicks();
    state = Baud::NextFall;
}

// A frame whose start bit was `bit` cycles and whose next fall came `span` cycles after its
// start. The span is a whole number of bits, 2 to 4 in "G", "+" and "-" (and in "C", "S",
// "W"): timed over more than one edge, it gives the rate to a quarter of a cycle, and at
// 256000 it does not depend on timing the start bit alone.
void measured(uint16_t bit, uint16_t span) {
    const uint8_t bits = uint8_t((span + bit / 2) / bit);
    if (bits < 2 || bits > 4) {
        state = Baud::Armed; // no frame of one rate: wait for a start bit again
        return;
    }
    const uint32_t quarter = (uint32_t(span) * 4 + bits / 2) / bits;
    const uint32_t ofStart = uint32_t(bit) * 4;
    const uint32_t off = quarter > ofStart ? quarter - ofStart : ofStart - quarter;
    if (off > quarter / 6 && bit != kFastestBit) {
        state = Baud::Armed; // the start bit does not fit the bits after it
        return;
    }
    uint8_t i = 0;
    while (i + 1 < kRateCount && quarter > (uint32_t(kQuarterBits[i]) + kQuarterBits[i + 1]) / 2)
        ++i;
    const uint16_t d = kDivisors[i];
    if (d == currentDivisor()) {
        disarm(); // the rate holds, and the byte the UART is taking is good
        return;
    }
    receiver(false);
    UBRR0H = uint8_t(d >> 8);
    UBRR0L = uint8_t(d);
    state = Baud::Settling; // the rest of this frame would come in as garbage
}

// Turns the receiver back on once the frame that was measured (and whatever followed it
// at once) has passed.
void settle() {
    if (state != Baud::Settling)
        return;
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
        if (state == Baud::Settling && quiet()) {
            receiver(true);
            disarm();
        }
    }
}

uint16_t timer1() {
    uint16_t now;
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
        now = TCNT1; // the interrupts read it too, through the same high-byte latch
    }
    return now;
}

// Cycles since the last look; called at least every 4 ms, within which timer 1 does not wrap.
uint16_t sinceLastLook() {
    const uint16_t now = timer1();
    const uint16_t cycles = uint16_t(now - lastLook);
    lastLook = now;
    return cycles;
}

void sendNext() {
    UCSR0A = uint8_t(_BV(U2X0) | _BV(TXC0)); // TXC0 cleared: it tells when this frame has gone
    UDR0 = txRing[txTail];
    txTail = uint8_t((txTail + 1) & (kTxSize - 1));
}

int16_t take() {
    if (head == tail)
        return -1;
    const uint8_t c = ring[tail];
    tail = uint8_t((tail + 1) & (kRingSize - 1));
    silentCycles = 0;
    return c;
}

// The next byte, or -1 when none came within `limit` cycles (0: no limit).
int16_t waitFor(uint32_t limit) {
    uint32_t waited = 0;
    lastLook = timer1();
    for (;;) {
        // fed before a byte that is already waiting is taken: a mode that finds its next
        // request at once, row after row, keeps the board alive all the same
        wdt_reset();
        pump();
        const int16_t c = take();
        if (c >= 0)
            return c;
        settle();
        const uint16_t cycles = sinceLastLook();
        waited += cycles;
        waitedCycles += cycles;
        silentCycles += cycles;
        if (silentCycles >= kSilentCycles) {
            silentCycles = 0;
            garbage();
        }
        if (limit != 0 && waited >= limit)
            return -1;
    }
}

void pinChange(uint16_t now) {
    const bool low = !(PIND & _BV(PD0));
    switch (state) {
    case Baud::Armed:
        if (low && quiet())
            startBitFell(now);
        else
            restartTicks();
        break;
    case Baud::StartBit:
        if (low)
            break;
        if (ticksAtLeast(kLongTicks) || uint16_t(now - fell) > kSlowestBit + kSlowestBit / 4) {
            state = Baud::Armed; // a break, or slower than any rate
            restartTicks();
            break;
        }
        startBit = uint16_t(now - fell);
        restartTicks(); // now the high run
        state = Baud::NextFall;
        break;
    case Baud::NextFall:
        if (!low)
            break;
        if (quiet()) {
            startBitFell(now); // the frame had no second fall; this is the next one's start
        } else if (ticksAtLeast(kLongHighTicks)) {
            state = Baud::Armed;
            restartTicks();
        } else {
            measured(startBit, uint16_t(now - fell));
            restartTicks();
        }
        break;
    case Baud::Settling:
    case Baud::Idle:
        restartTicks();
        break;
    }
}

} // namespace

ISR(USART_RX_vect) {
    const uint8_t status = UCSR0A;
    const uint8_t c = UDR0;
    if (status & _BV(FE0)) {
        if (pinned)
            fault = true;
        else if (state == Baud::Idle && !held)
            arm();
        return;
    }
    const uint8_t next = uint8_t((head + 1) & (kRingSize - 1));
    if (next != tail) {
        ring[head] = c;
        head = next;
    }
}

// Every edge on RXD while the rate is measured or settles, at `now` (timer 1).

void begin() {
    // after a reset the rate is the bootloader's: double speed, 16 MHz / (8 * 17) = 117647 bit/s
    constexpr uint16_t kDivisor = divisor(115200);
    UCSR0A = _BV(U2X0);
    UBRR0H = uint8_t(kDivisor >> 8);
    UBRR0L = uint8_t(kDivisor);
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
    TCCR1A = 0;
    TCCR1B = _BV(CS10);                         // timer 1 at the CPU clock: bits and waits
    TCCR2A = 0;                                 //
    TCCR2B = _BV(CS22) | _BV(CS21) | _BV(CS20); // timer 2 at 1/1024: quiet time
    receiver(true);
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
        arm();
    }
    sei();
}

void garbage() {
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
        if (state == Baud::Idle && !pinned && !held)
            arm();
    }
}

void hold(bool on) {
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
        held = on;
        // a measurement armed before the mode began would time a data byte
        if (on && (state == Baud::Armed || state == Baud::StartBit || state == Baud::NextFall))
            disarm();
    }
}

uint32_t waitedMs() {
    return waitedCycles / (F_CPU / 1000);
}

bool dropUntilQuiet(uint16_t ms) {
    const uint32_t until = waitedMs() + kDropBoundMs;
    while (readWithin(ms) >= 0)
        if (waitedMs() >= until)
            return false;
    return true;
}

void pump() {
    while (txHead != txTail && (UCSR0A & _BV(UDRE0)))
        sendNext();
}

void write(uint8_t c) {
    // a long answer at a slow rate (a framed row at 1200 baud is 170 ms) waits here, a byte time
    // at most for each byte
    const uint8_t next = uint8_t((txHead + 1) & (kTxSize - 1));
    while (next == txTail) {
        wdt_reset();
        pump();
    }
    txRing[txHead] = c;
    txHead = next;
    pump();
}

uint8_t readAvailable(uint8_t* out, uint8_t most) {
    uint8_t n = 0;
    for (; n < most && head != tail; ++n) {
        out[n] = ring[tail];
        tail = uint8_t((tail + 1) & (kRingSize - 1));
    }
    if (n > 0)
        silentCycles = 0;
    return n;
}

void write(const char* text, uint8_t length) {
    for (uint8_t i = 0; i < length; ++i)
        write(uint8_t(text[i]));
}

namespace {

void setDivisor(uint16_t d) {
    UBRR0H = uint8_t(d >> 8);
    UBRR0L = uint8_t(d);
}

// Waits until the last byte written has left the shift register: the transmit buffer empty,
// then its frame's end (TXC0, which each write clears), at most eleven bit times of the rate in
// use. A host that has the byte may answer at the new rate at once.
void drain() {
    while (txHead != txTail) {
        wdt_reset();
        pump();
    }
    while (!(UCSR0A & _BV(UDRE0))) {
    }
    const uint32_t cycles = 88UL * (uint32_t(currentDivisor()) + 1UL);
    uint32_t waited = 0;
    lastLook = timer1();
    while (!(UCSR0A & _BV(TXC0)) && waited < cycles) {
        wdt_reset();
        waited += sinceLastLook();
    }
}

} // namespace

void fastRate(uint16_t d) {
    drain();
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
        disarm();
        receiver(true);
        connectDivisor = currentDivisor();
        setDivisor(d);
        head = tail;
        fault = false;
        pinned = true;
    }
}

void connectRate() {
    if (!pinned)
        return;
    drain();
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
        setDivisor(connectDivisor);
        head = tail;
        pinned = false;
        fault = false;
        disarm();
    }
}

bool lineFault() {
    return fault;
}

uint8_t read() {
    return uint8_t(waitFor(0));
}

int16_t readWithin(uint16_t ms) {
    return waitFor(uint32_t(ms) * (F_CPU / 1000));
}

} // namespace serial

// An edge while the measurement waits for a start bit: no calls, few registers, so the line is
// looked at again some 70 cycles after the start bit's fall, before 128000's (125) ends.
extern "C" void __vector_pin_armed() __attribute__((signal, used));
void __vector_pin_armed() {
    if (!(PIND & _BV(PD0)) && serial::quiet())
        serial::startBitFell(tarnwickEdgeAt);
    else
        serial::restartTicks();
}

extern "C" void __vector_pin_change() __attribute__((signal, used));
void __vector_pin_change() {
    serial::pinChange(tarnwickEdgeAt);
}

// Reads the timer first thing, before any prologue could make it late, and hands a start bit to
// the lean handler.
ISR(PCINT2_vect, ISR_NAKED) {
    asm volatile("push r24\n\t"
                 "lds r24, %[low]\n\t"
                 "sts tarnwickEdgeAt, r24\n\t"
                 "lds r24, %[high]\n\t" // the high byte latched by reading the low one
                 "sts tarnwickEdgeAt+1, r24\n\t"
                 "push r25\n\t"
                 "in r25, __SREG__\n\t"
                 "lds r24, tarnwickBaudState\n\t"
                 "cpi r24, 1\n\t"
                 "brne 1f\n\t"
                 "out __SREG__, r25\n\t"
                 "pop r25\n\t"
                 "pop r24\n\t"
                 "jmp __vector_pin_armed\n\t"
                 "1: out __SREG__, r25\n\t"
                 "pop r25\n\t"
                 "pop r24\n\t"
                 "jmp __vector_pin_change\n\t" ::[low] "n"(_SFR_MEM_ADDR(TCNT1L)),
                 [high] "n"(_SFR_MEM_ADDR(TCNT1H)));
}
