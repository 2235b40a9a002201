#include "Serial.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/wdt.h>
#include <util/atomic.h>
#include <util/delay.h>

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

// Timer 1 counts CPU cycles: one bit is 8 * (divisor + 1) of them.
constexpr uint16_t bitCycles(uint32_t rate) {
    return uint16_t(8 * (divisor(rate) + 1));
}
const uint16_t kBitCycles[kRateCount] = {bitCycles(kRates[0]), bitCycles(kRates[1]),  bitCycles(kRates[2]),
                                         bitCycles(kRates[3]), bitCycles(kRates[4]),  bitCycles(kRates[5]),
                                         bitCycles(kRates[6]), bitCycles(kRates[7]),  bitCycles(kRates[8]),
                                         bitCycles(kRates[9]), bitCycles(kRates[10]), bitCycles(kRates[11])};

// Timer 2 ticks every 64 us. A low edge counts as a start bit only after the line has been
// high for 12 ms: longer than any high run inside frames at 1200 baud (9 bits, 7.5 ms), and
// longer than the classic host's 10 ms pause before a row's raw bytes.
constexpr uint8_t kQuietTicks = 188;
// A start bit longer than 4 ms is no rate the board makes.
constexpr uint8_t kLongTicks = 64;

// The ring buffer the receive interrupt fills; a power of two.
constexpr uint8_t kRingSize = 128;
volatile uint8_t ring[kRingSize];
volatile uint8_t head = 0; // written by the interrupt
volatile uint8_t tail = 0;

enum class Baud : uint8_t {
    Idle,     // the rate holds
    Armed,    // the next start bit after a quiet line is measured
    Timing,   // a start bit is being measured
    Settling, // a new rate is set; the receiver waits for the line to be quiet
};
volatile Baud state = Baud::Idle;
volatile uint16_t fell = 0;
// silence while waiting for a byte, in steps of about 10 us; a second of it re-arms
uint32_t silentSteps = 0;
constexpr uint32_t kSilentSteps = 100000;

bool quiet() {
    return (TIFR2 & _BV(TOV2)) || TCNT2 >= kQuietTicks;
}

void restartQuiet() {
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
    restartQuiet();
    PCIFR = _BV(PCIF2);
    PCMSK2 = _BV(PCINT16);
    PCICR |= _BV(PCIE2);
    state = Baud::Armed;
}

void disarm() {
    PCICR &= uint8_t(~_BV(PCIE2));
    state = Baud::Idle;
}

// A measured bit of `width` cycles: the rate holds when it is close to the UART's own bit
// (the byte in the UART is then good and is kept) or when the nearest rate is the one in use.
void measured(uint16_t width) {
    if (width < kBitCycles[0] / 2 || width > kBitCycles[kRateCount - 1] + kBitCycles[kRateCount - 1] / 4) {
        state = Baud::Armed; // no rate: wait for a start bit again
        return;
    }
    const uint16_t current = uint16_t(((uint16_t(UBRR0H) << 8) | UBRR0L) + 1) * 8;
    const uint16_t off = width > current ? width - current : current - width;
    if (off <= current / 25) {
        disarm();
        return;
    }
    uint8_t i = 0;
    while (i + 1 < kRateCount && width > (kBitCycles[i] + kBitCycles[i + 1]) / 2)
        ++i;
    const uint16_t d = uint16_t(kBitCycles[i] / 8 - 1);
    if (uint16_t(current / 8 - 1) == d) {
        disarm();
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

void waitStep() {
    wdt_reset();
    settle();
    _delay_us(10);
    if (++silentSteps == kSilentSteps)
        garbage();
}

int16_t take() {
    if (head == tail)
        return -1;
    const uint8_t c = ring[tail];
    tail = uint8_t((tail + 1) & (kRingSize - 1));
    silentSteps = 0;
    return c;
}

} // namespace

ISR(USART_RX_vect) {
    const uint8_t status = UCSR0A;
    const uint8_t c = UDR0;
    if (status & _BV(FE0)) {
        if (state == Baud::Idle)
            arm();
        return;
    }
    const uint8_t next = uint8_t((head + 1) & (kRingSize - 1));
    if (next != tail) {
        ring[head] = c;
        head = next;
    }
}

// Every edge on RXD while armed, timing or settling.
ISR(PCINT2_vect) {
    const uint16_t now = TCNT1;
    const bool low = !(PIND & _BV(PD0));
    const bool wasQuiet = quiet();
    const bool tooLong = (TIFR2 & _BV(TOV2)) || TCNT2 >= kLongTicks;
    restartQuiet();
    if (state == Baud::Armed && low && wasQuiet) {
        fell = now;
        state = Baud::Timing;
    } else if (state == Baud::Timing && !low) {
        if (tooLong)
            state = Baud::Armed;
        else
            measured(uint16_t(now - fell));
    }
}

void begin() {
    // after a reset the rate is the bootloader's: double speed, 16 MHz / (8 * 17) = 117647 bit/s
    constexpr uint16_t kDivisor = divisor(115200);
    UCSR0A = _BV(U2X0);
    UBRR0H = uint8_t(kDivisor >> 8);
    UBRR0L = uint8_t(kDivisor);
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
    TCCR1A = 0;
    TCCR1B = _BV(CS10);                         // timer 1 at the CPU clock: start bits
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
        if (state == Baud::Idle)
            arm();
    }
}

void write(uint8_t c) {
    while (!(UCSR0A & _BV(UDRE0))) {
    }
    UDR0 = c;
}

void write(const char* text, uint8_t length) {
    for (uint8_t i = 0; i < length; ++i)
        write(uint8_t(text[i]));
}

uint8_t read() {
    for (;;) {
        const int16_t c = take();
        if (c >= 0)
            return uint8_t(c);
        waitStep();
    }
}

int16_t readWithin(uint16_t ms) {
    for (uint32_t left = uint32_t(ms) * 100; left > 0; --left) {
        const int16_t c = take();
        if (c >= 0)
            return c;
        waitStep();
    }
    return -1;
}

} // namespace serial
