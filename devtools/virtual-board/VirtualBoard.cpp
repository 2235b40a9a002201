#include "VirtualBoard.h"

#include "TtyInput.h"

#include <avr_adc.h>
#include <avr_ioport.h>
#include <avr_uart.h>
#include <avr_watchdog.h>
#include <sim_avr.h>
#include <sim_io.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace board {

namespace {

VirtualBoard* g_board = nullptr; // simavr's reset hook carries no context
const bool g_trace = std::getenv("TARNWICK_BOARD_TRACE") != nullptr;
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) {
    g_stop = 1;
}

constexpr uint32_t kFrequency = 16'000'000;
constexpr uint32_t kBootSection = 0x7E00; // BOOTRST with a 256-word boot section, as on an Uno
// An Uno's fuses (SUT = 11) hold the AVR for 65 ms after every reset before it runs.
constexpr int64_t kResetTimeout = 65'000'000;
// The simulation may run this far ahead of the wall clock between two looks at the terminal.
constexpr int64_t kLead = 100'000;
// A simulation that has fallen behind (a loaded machine) catches up in steps this long, with a
// look at the terminal after each: answers go out as soon as they are made, not in a burst
// after the whole lag.
constexpr int64_t kCatchUp = 1'000'000;
// The simulation never runs longer than this in one go without a look at its signals, its
// control input and the terminal, however far it has fallen behind.
constexpr int64_t kWallSlice = 20'000'000;
// Falling further behind the wall clock than this is said on standard error (a host's bounds
// may then be missed for the board's sake, not the host's); catching up to within kBehindEnds
// ends the episode.
constexpr int64_t kBehindWarns = 100'000'000;
constexpr int64_t kBehindEnds = 10'000'000;

// data-space addresses of the ATmega328P's registers
constexpr int kPinB = 0x23, kPinC = 0x26, kPinD = 0x29;
constexpr int kUcsr0a = 0xC0, kUcsr0b = 0xC1, kUbrr0l = 0xC4, kUbrr0h = 0xC5;

const char kPorts[3] = {'B', 'C', 'D'};
avr_irq_t* g_portIrq[3];
avr_irq_t* g_ddrIrq[3];
avr_irq_t* g_uartIn = nullptr;
avr_irq_t* g_rxdPin = nullptr;

// simavr 1.6 keeps the old period when the timed sequence (WDCE) changes the watchdog's
// prescaler, so the bootloader's 16 ms exit would take a second; the period is set here.
constexpr int kWdtcsr = 0x60;
constexpr uint8_t kWde = 0x08, kWdie = 0x40;
avr_io_write_t g_watchdogWrite = nullptr;

void onWatchdogWrite(avr_t* avr, avr_io_addr_t addr, uint8_t v, void* param) {
    const uint8_t before = avr->data[kWdtcsr];
    g_watchdogWrite(avr, addr, v, param);
    const uint8_t after = avr->data[kWdtcsr];
    constexpr uint8_t kPrescaler = 0x27;
    if ((after & (kWde | kWdie)) && (after & kPrescaler) != (before & kPrescaler)) {
        auto* watchdog = static_cast<avr_watchdog_t*>(param);
        const int prescaler = (after & 0x07) | ((after >> 2) & 0x08);
        watchdog->cycle_count = (avr_cycle_count_t(2048) << prescaler) * avr->frequency / 128000;
        uint32_t unused = 0;
        avr_ioctl(avr, AVR_IOCTL_WATCHDOG_RESET, &unused); // the count restarts with the new period
    }
}

int64_t nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int64_t cyclesNs(uint64_t cycles) {
    return int64_t(cycles * 1'000'000'000ULL / kFrequency);
}

// Intel HEX into the AVR's flash. simavr's own reader stops at the start address record (type 03)
// that the bootloader's file carries, so the records are read here.
bool loadHex(avr_t* avr, const std::string& path, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    uint32_t upper = 0;
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (line.empty())
            continue;
        std::vector<uint8_t> bytes;
        for (size_t i = 1; i + 1 < line.size(); i += 2)
            bytes.push_back(uint8_t(std::stoul(line.substr(i, 2), nullptr, 16)));
        uint8_t sum = 0;
        for (uint8_t b : bytes)
            sum = uint8_t(sum + b);
        if (line[0] != ':' || bytes.size() < 5 || bytes.size() != size_t(bytes[0]) + 5 || sum != 0) {
            error = path + ": bad record in line " + std::to_string(n);
            return false;
        }
        const uint32_t address = upper + (uint32_t(bytes[1]) << 8 | bytes[2]);
        switch (bytes[3]) {
        case 0x00:
            if (address + bytes[0] > avr->flashend + 1) {
                error = path + ": data beyond the flash in line " + std::to_string(n);
                return false;
            }
            std::copy(bytes.begin() + 4, bytes.end() - 1, avr->flash + address);
            break;
        case 0x02:
            upper = (uint32_t(bytes[4]) << 8 | bytes[5]) << 4;
            break;
        case 0x04:
            upper = (uint32_t(bytes[4]) << 8 | bytes[5]) << 16;
            break;
        default:
            break; // end of file, start addresses
        }
    }
    return true;
}

void noSleep(avr_t*, avr_cycle_count_t) {
    // the run loop paces the simulation itself
}

} // namespace

VirtualBoard::VirtualBoard(const BoardOptions& options) : options_(options), chip_(options.chip) {}

VirtualBoard::~VirtualBoard() {
    if (avr_) {
        avr_terminate(avr_);
        g_board = nullptr;
    }
}

int64_t VirtualBoard::boardNs() const {
    return base_ + cyclesNs(avr_->cycle);
}

double VirtualBoard::avrBitNs() const {
    const uint32_t ubrr = uint32_t(avr_->data[kUbrr0l] | (avr_->data[kUbrr0h] << 8));
    const uint32_t perBit = (ubrr + 1) * ((avr_->data[kUcsr0a] & 0x02) ? 8 : 16);
    return double(perBit) * 1e9 / kFrequency;
}

double VirtualBoard::hostBitNs() const {
    return hostBaud_ > 0 ? 1e9 / hostBaud_ : 0;
}

bool VirtualBoard::start(std::string& error) {
    avr_ = avr_make_mcu_by_name("atmega328p");
    if (!avr_) {
        error = "simavr has no atmega328p";
        return false;
    }
    avr_init(avr_);
    avr_->frequency = kFrequency;
    avr_->vcc = avr_->avcc = avr_->aref = 5000;
    avr_->log = LOG_NONE;
    if (!loadHex(avr_, options_.boot, error) || !loadHex(avr_, options_.sketch, error))
        return false;
    avr_->codeend = avr_->flashend;
    avr_->reset_pc = kBootSection;
    avr_->pc = kBootSection;
    avr_->sleep = noSleep;
    auto& watchdogSlot = avr_->io[AVR_DATA_TO_IO(kWdtcsr)].w;
    g_watchdogWrite = watchdogSlot.c;
    watchdogSlot.c = onWatchdogWrite;
    g_board = this;
    coreReset_ = avr_->reset;
    avr_->reset = onAvrReset;

    uint32_t flags = 0;
    avr_ioctl(avr_, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
    flags &= ~uint32_t(AVR_UART_FLAG_STDIO | AVR_UART_FLAG_POLL_SLEEP);
    avr_ioctl(avr_, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
    avr_irq_register_notify(avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT), onUartOut, this);
    g_uartIn = avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
    g_rxdPin = avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ('D'), IOPORT_IRQ_PIN0);
    for (avr_io_t* io = avr_->io_port; io; io = io->next)
        if (std::strcmp(io->kind, "uart") == 0)
            uart_ = reinterpret_cast<avr_uart_t*>(io); // its first member is the avr_io_t
    if (!uart_) {
        error = "simavr's atmega328p has no UART";
        return false;
    }

    for (int i = 0; i < 3; ++i) {
        g_portIrq[i] = avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ(kPorts[i]), IOPORT_IRQ_REG_PORT);
        g_ddrIrq[i] = avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ(kPorts[i]), IOPORT_IRQ_DIRECTION_ALL);
        // every write counts, also one that repeats the value from before a reset
        g_portIrq[i]->flags &= ~uint32_t(IRQ_FLAG_FILTERED);
        g_ddrIrq[i]->flags &= ~uint32_t(IRQ_FLAG_FILTERED);
        avr_irq_register_notify(g_portIrq[i], onPortWrite, this);
        avr_irq_register_notify(g_ddrIrq[i], onDirection, this);
    }
    // the 12 V rail: what the divider shows the ADC, and what the switch puts on RST/VPP. simavr
    // converts against a reference of exactly 1.1 V: a part whose own is another shows the ADC
    // each pin scaled by their ratio
    const double pinScale = 1000 * double(ADC_VREF_V110) / options_.referenceMv;
    avr_raise_irq(avr_io_getirq(avr_, AVR_IOCTL_ADC_GETIRQ, ADC_IRQ_ADC0 + kAdcVpp),
                  uint32_t(options_.vpp * kVppDivider * pinScale + 0.5));
    chip_.setVppRail(options_.vpp);
    avr_raise_irq(avr_io_getirq(avr_, AVR_IOCTL_ADC_GETIRQ, ADC_IRQ_ADC0 + kAdcVcc),
                  uint32_t(options_.vcc * kVccDivider * pinScale + 0.5));

    if (!options_.flashFile.empty()) {
        std::ifstream in(options_.flashFile, std::ios::binary);
        if (in) {
            std::vector<uint8_t>& flash = chip_.flash();
            in.read(reinterpret_cast<char*>(flash.data()), std::streamsize(flash.size()));
        }
    }
    if (!pty_.open(options_.link, error))
        return false;
    pty_.setAdapter(options_.adapter);
    // power-on: the AVR waits out its reset time-out; the chip is powered from the same 5 V
    holdUntil_ = kResetTimeout;
    resetPorts();
    return true;
}

void VirtualBoard::onAvrReset(avr_t* avr) {
    VirtualBoard* b = g_board;
    // simavr starts counting cycles from 0 again after a reset
    b->base_ += cyclesNs(avr->cycle);
    avr->cycle = 0;
    if (b->coreReset_)
        b->coreReset_(avr);
    b->holdUntil_ = b->base_ + kResetTimeout;
    b->changed_ = true;
    ++b->stats_.resets;
    if (g_trace)
        std::fprintf(stderr, "%.6f reset (pc was 0x%04x)\n", double(b->base_) / 1e9, unsigned(avr->pc));
    b->resetPorts();
}

void VirtualBoard::resetPorts() {
    ports_ = AvrPorts{}; // every pin an input without pull-up
    applied_.reset();
    pinsChanged();
}

void VirtualBoard::onPortWrite(avr_irq_t* irq, uint32_t value, void* param) {
    auto* b = static_cast<VirtualBoard*>(param);
    // XTAL1 alone, clocked at MHz rates for an S part's serial interface: counted, nothing else
    // moves
    if (irq == g_portIrq[1] && ((b->ports_.portC ^ value) & 0xFF) == 0x01 && (b->ports_.ddrC & 0x01) &&
        b->chipPresent_ && b->chip_.clockOnly(value & 0x01, b->boardNs())) {
        b->ports_.portC = uint8_t(value);
        b->stats_.portCNs = b->boardNs();
        return;
    }
    uint8_t* port[3] = {&b->ports_.portB, &b->ports_.portC, &b->ports_.portD};
    for (int i = 0; i < 3; ++i)
        if (irq == g_portIrq[i])
            *port[i] = uint8_t(value);
    if (irq == g_portIrq[1])
        b->stats_.portCNs = b->boardNs();
    b->pinsChanged();
}

void VirtualBoard::onDirection(avr_irq_t* irq, uint32_t value, void* param) {
    auto* b = static_cast<VirtualBoard*>(param);
    uint8_t* ddr[3] = {&b->ports_.ddrB, &b->ports_.ddrC, &b->ports_.ddrD};
    for (int i = 0; i < 3; ++i)
        if (irq == g_ddrIrq[i])
            *ddr[i] = uint8_t(value);
    b->pinsChanged();
}

void VirtualBoard::pinsChanged() {
    if (chipPresent_)
        chip_.setInputs(chipInputs(ports_), boardNs());
    applyChipOutputs();
}

void VirtualBoard::applyChipOutputs() {
    const int64_t now = boardNs();
    // an empty socket: P1 and RDY/BSY held high by their pull-ups
    AvrPins pins = chipPresent_ ? avrPins(chip_.dataOut(now), chip_.ready(now)) : avrPins(std::nullopt, true);
    // RXD: the host's line
    pins.d = uint8_t(pins.d | (rxLevel_ ? 0x01 : 0x00));
    pins.dMask |= 0x01;
    const int64_t next = chipPresent_ ? chip_.nextChange(now) : -1;
    // nothing moved (XTAL1 clocked at MHz rates, say): simavr keeps what it was given
    if (applied_ && applied_->b == pins.b && applied_->c == pins.c && applied_->d == pins.d &&
        applied_->bMask == pins.bMask && applied_->cMask == pins.cMask && applied_->dMask == pins.dMask &&
        next == nextChip_)
        return;
    applied_ = pins;
    const struct {
        char name;
        int pinReg;
        uint8_t value, mask;
    } sides[3] = {{'B', kPinB, pins.b, pins.bMask}, {'C', kPinC, pins.c, pins.cMask}, {'D', kPinD, pins.d, pins.dMask}};
    for (const auto& s : sides) {
        avr_->data[s.pinReg] = uint8_t((avr_->data[s.pinReg] & ~s.mask) | (s.value & s.mask));
        // simavr restores input pins from these when the AVR touches the port
        avr_ioport_external_t external{};
        external.name = uint8_t(s.name);
        external.mask = s.mask;
        external.value = s.value;
        avr_ioctl(avr_, AVR_IOCTL_IOPORT_SET_EXTERNAL(s.name), &external);
    }
    nextChip_ = next;
    changed_ = true;
}

void VirtualBoard::onUartOut(avr_irq_t*, uint32_t value, void* param) {
    auto* b = static_cast<VirtualBoard*>(param);
    const double bitNs = b->avrBitNs();
    // simavr paces its transmitter at 11 bits a frame (it counts a parity bit that 8N1 does
    // not have); the frames go out at 10
    const avr_cycle_count_t frame = avr_cycle_count_t(std::llround(10 * bitNs * kFrequency / 1e9));
    b->uart_->cycles_per_byte = frame;
    // The ATmega328P's transmitter holds two bytes: UDR0 and the shift register. simavr's pump
    // (one tick a frame from the first byte on, TXC when the last frame ends) frees UDR0 only when
    // everything has gone out; the hardware frees it as soon as the shift register takes the
    // byte, at once into an idle shift register, else when the frame before it ends. The tick
    // that moves a waiting byte on clears UDRE in simavr; it is raised again just after.
    // (simavr counts the byte after this notice: tx_cnt is what was queued before it.)
    avr_t* avr = b->avr_;
    if (b->uart_->tx_cnt == 0) {
        b->txFrameFrom_ = avr->cycle;
        avr_cycle_timer_register(avr, 1, onTransmitBufferFree, b);
    } else if (b->uart_->tx_cnt == 1) {
        const avr_cycle_count_t freeAt = b->txFrameFrom_ + frame;
        b->txFrameFrom_ = freeAt;
        avr_cycle_timer_register(avr, freeAt - avr->cycle + 1, onTransmitBufferFree, b);
    }
    // the frame goes out at the AVR's rate; the host's UART samples it at the host's
    b->lastToHostEnd_ = b->toHostLine_.send(uint8_t(value), b->boardNs(), bitNs);
    b->nextLine_ = b->boardNs();
    b->changed_ = true;
    if (g_trace)
        std::fprintf(stderr, "%.6f board -> %02x\n", double(b->boardNs()) / 1e9, unsigned(value));
    ++b->stats_.txBytes;
    b->stats_.lineNs += std::llround(10 * bitNs);
}

avr_cycle_count_t VirtualBoard::onTransmitBufferFree(avr_t* avr, avr_cycle_count_t, void* param) {
    auto* b = static_cast<VirtualBoard*>(param);
    // one byte in the shift register, none in UDR0
    if (b->uart_->tx_cnt == 1 && avr_regbit_get(avr, b->uart_->txen))
        avr_raise_interrupt(avr, &b->uart_->udrc);
    return 0;
}

void VirtualBoard::hostBytes(const std::vector<uint8_t>& bytes, int64_t mapped) {
    const double bitNs = hostBitNs();
    if (bitNs <= 0)
        return; // a host at 0 baud (hung up) sends nothing
    if (topBaud_ > 0 && hostBaud_ > topBaud_)
        return; // an adapter that does not make the host's rate: nothing reaches the line
    for (uint8_t value : bytes) {
        // not before the simulation's present: the AVR may time the line's edges
        const int64_t slot = std::max({mapped, boardNs(), toAvrLine_.freeAt()});
        const int64_t idleFrom = std::max(toAvrLine_.freeAt(), lastToHostEnd_);
        if (slot > idleFrom)
            stats_.hostNs += slot - idleFrom;
        stats_.hostEndNs = toAvrLine_.send(value, slot, bitNs);
        ++stats_.rxBytes;
        stats_.lineNs += std::llround(10 * bitNs);
        if (g_trace)
            std::fprintf(stderr, "%.6f host -> %02x at %d baud\n", double(slot) / 1e9, unsigned(value), hostBaud_);
    }
    nextLine_ = std::min(nextLine_ < 0 ? INT64_MAX : nextLine_, toAvrLine_.nextEvent());
}

int VirtualBoard::uartFifoCount() const {
    return int((uart_->input.write - uart_->input.read) & (uart_fifo_fifo_size - 1));
}

// A complete frame into the AVR's UART, which holds two in its buffer and one more in the
// shift register; a frame that finds all three full is lost (a data overrun).
void VirtualBoard::toUart(uint16_t value) {
    if (uartFifoCount() >= 2) {
        if (shift_) {
            ++stats_.overruns;
            if (g_trace)
                std::fprintf(stderr, "%.6f overrun: %02x lost\n", double(boardNs()) / 1e9, unsigned(value & 0xFF));
        } else {
            shift_ = value;
        }
        return;
    }
    // simavr raises RXC one frame time after a byte comes in; the frame has already taken
    // its time on the line here, so the flag goes up at once
    const avr_cycle_count_t perByte = uart_->cycles_per_byte;
    uart_->cycles_per_byte = 1;
    avr_raise_irq(g_uartIn, value);
    uart_->cycles_per_byte = perByte;
}

void VirtualBoard::setRxPin(bool level) {
    rxLevel_ = level;
    applyChipOutputs();             // the pin's level as simavr keeps it for an input
    avr_raise_irq(g_rxdPin, level); // its pin change interrupt
}

void VirtualBoard::lineEvents(int64_t now) {
    std::vector<UartLine::Event> events;
    const bool receiving = avr_->data[kUcsr0b] & 0x10;
    toAvrLine_.advance(now, avrBitNs(), receiving, events);
    for (const UartLine::Event& e : events) {
        if (e.kind == UartLine::Event::Level) {
            setRxPin(e.level);
            continue;
        }
        if (e.framingError)
            ++stats_.framingErrors;
        if (g_trace)
            std::fprintf(stderr, "%.6f uart <- %02x%s\n", double(e.at) / 1e9, unsigned(e.value),
                         e.framingError ? " (framing error)" : "");
        toUart(uint16_t(e.value | (e.framingError ? UART_INPUT_FE : 0)));
    }
    events.clear();
    toHostLine_.advance(now, hostBitNs(), pty_.hostPresent(), events);
    for (const UartLine::Event& e : events) {
        if (e.kind != UartLine::Event::Byte)
            continue;
        for (uint8_t b : ttyReceives(e.value, e.framingError, pty_.inputFlags()))
            toHost_.push_back({b, e.at});
        if (g_trace)
            std::fprintf(stderr, "%.6f host <- %02x%s\n", double(e.at) / 1e9, unsigned(e.value),
                         e.framingError ? " (framing error)" : "");
    }
    const int64_t a = toAvrLine_.nextEvent(), h = toHostLine_.nextEvent();
    nextLine_ = a < 0 ? h : h < 0 ? a : std::min(a, h);
}

void VirtualBoard::externalReset() {
    toHost_.clear();
    toAvrLine_.clear();
    toHostLine_.clear();
    shift_.reset();
    rxLevel_ = true;
    nextLine_ = -1;
    avr_reset(avr_);
    avr_regbit_set(avr_, avr_->reset_flags.extrf);
    ++stats_.opens;
}

void VirtualBoard::runAvrUntil(int64_t target) {
    const int64_t wallStart = nowNs();
    if (holdUntil_ >= 0) {
        // held in reset: time passes, nothing runs (the cycle count stays at 0)
        base_ = std::min(target, holdUntil_);
        if (nextLine_ >= 0 && base_ >= nextLine_)
            lineEvents(base_);
        if (base_ < holdUntil_)
            return;
        holdUntil_ = -1;
    }
    while (holdUntil_ < 0 && !g_stop) {
        const int64_t now = boardNs();
        if (now >= target || nowNs() - wallStart > kWallSlice)
            break;
        if (nextLine_ >= 0 && now >= nextLine_)
            lineEvents(now);
        if (shift_ && uartFifoCount() < 2) {
            const uint16_t value = *shift_;
            shift_.reset();
            toUart(value);
        }
        if (nextChip_ >= 0 && now >= nextChip_)
            applyChipOutputs();
        // instructions run without a look at the clock up to the next thing due; anything the
        // AVR does that moves a due time (a port write, a byte out, a reset) ends the run
        int64_t until = target;
        if (nextLine_ >= 0)
            until = std::min(until, nextLine_);
        if (nextChip_ >= 0)
            until = std::min(until, nextChip_);
        // (a due time already past runs one instruction, never an unbounded stretch)
        until = std::max(until, now);
        const avr_cycle_count_t stop =
            shift_ ? avr_->cycle + 1 : avr_cycle_count_t((until - base_) * (kFrequency / 1'000'000) / 1000 + 1);
        changed_ = false;
        do {
            const int state = avr_run(avr_);
            if (state == cpu_Done) {
                avr_->state = cpu_Running; // a tight loop waiting for the watchdog
            } else if (state == cpu_Crashed) {
                ++crashes_;
                std::fprintf(stderr, "virtual-board: the AVR crashed at pc 0x%04x\n", unsigned(avr_->pc));
                avr_reset(avr_);
            }
        } while (avr_->cycle < stop && !changed_ && !g_stop);
    }
}

bool VirtualBoard::saveFlash(std::string& error) const {
    if (options_.flashFile.empty())
        return true;
    const std::string temp = options_.flashFile + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        const std::vector<uint8_t>& flash = const_cast<At89Chip&>(chip_).flash();
        out.write(reinterpret_cast<const char*>(flash.data()), std::streamsize(flash.size()));
        if (!out) {
            error = "cannot write " + temp;
            return false;
        }
    }
    if (std::rename(temp.c_str(), options_.flashFile.c_str()) != 0) {
        error = "cannot rename " + temp + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void VirtualBoard::reportNewViolations() {
    const std::vector<std::string>& all = chip_.violations();
    for (; reported_ < all.size(); ++reported_)
        std::fprintf(stderr, "virtual-board: violation: %s\n", all[reported_].c_str());
}

void VirtualBoard::report(FILE* out) {
    const ChipStats& c = chip_.stats();
    std::fprintf(out,
                 "state sim_s=%.6f real_s=%.6f max_lag_ms=%.3f opens=%d resets=%d rx_bytes=%d tx_bytes=%d "
                 "line_s=%.6f host_s=%.6f write_cycle_s=%.6f erase_s=%.6f programmed=%d erases=%d violations=%d "
                 "framing_errors=%d overruns=%d lock=%d chip=%d ignored_writes=%d host_end_s=%.6f portc_s=%.6f\n",
                 double(stats_.boardNs) / 1e9, double(stats_.realNs) / 1e9, double(stats_.maxLagNs) / 1e6, stats_.opens,
                 stats_.resets, stats_.rxBytes, stats_.txBytes, double(stats_.lineNs) / 1e9,
                 double(stats_.hostNs) / 1e9, double(c.writeCycleNs) / 1e9, double(c.eraseNs) / 1e9, c.bytesProgrammed,
                 c.erases, violationCount(), stats_.framingErrors, stats_.overruns, chip_.lockLevel(),
                 chipPresent_ ? 1 : 0, c.ignoredWrites, double(stats_.hostEndNs) / 1e9, double(stats_.portCNs) / 1e9);
    for (const std::string& v : chip_.violations())
        std::fprintf(out, "violation %s\n", v.c_str());
    std::fprintf(out, "end\n");
    std::fflush(out);
}

bool VirtualBoard::command(const std::string& line) {
    if (line == "state") {
        std::string error;
        if (!saveFlash(error))
            std::fprintf(stderr, "virtual-board: %s\n", error.c_str());
        report(stdout);
        return true;
    }
    if (line == "quit")
        return false;
    if (line == "remove") {
        chipPresent_ = false;
        applyChipOutputs();
        return true;
    }
    if (line == "insert" || line == "insert blank") {
        if (!chipPresent_) {
            chipPresent_ = true;
            chip_.insert(line == "insert blank", chipInputs(ports_), boardNs());
            applyChipOutputs();
        }
        return true;
    }
    if (faultCommand(line))
        return true;
    long top = 0;
    char rest = 0;
    if (std::sscanf(line.c_str(), "top %li %c", &top, &rest) == 1) {
        topBaud_ = int(top);
        return true;
    }
    std::fprintf(stderr,
                 "virtual-board: unknown command '%s' (state, remove, insert [blank], fault ADDR MASK, disturb, "
                 "fault clear, top RATE, quit)\n",
                 line.c_str());
    return true;
}

// "fault ADDR MASK" (numbers in C notation: 0x120, 0x01), "disturb", "fault clear": the chip's
// faults. False for any other line.
bool VirtualBoard::faultCommand(const std::string& line) {
    if (line == "disturb") {
        chip_.setDisturb(true);
        return true;
    }
    if (line == "fault clear") {
        chip_.clearFaults();
        return true;
    }
    long address = 0, mask = 0;
    char rest = 0;
    if (std::sscanf(line.c_str(), "fault %li %li %c", &address, &mask, &rest) != 2)
        return false;
    if (address < 0 || size_t(address) >= chip_.flash().size() || mask <= 0 || mask > 0xFF) {
        std::fprintf(stderr, "virtual-board: '%s': the address is past the chip or the mask is not 1 to 0xFF\n",
                     line.c_str());
        return true;
    }
    chip_.stickBits(uint16_t(address), uint8_t(mask));
    return true;
}

void VirtualBoard::run() {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    if (options_.control)
        fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);

    const int64_t realStart = nowNs();
    const int64_t boardStart = boardNs();
    const auto mapped = [&] { return boardStart + (nowNs() - realStart); };
    std::string pending;
    bool running = true;
    while (running && !g_stop) {
        switch (pty_.poll()) {
        case PtyPort::Change::Opened:
            pty_.dropWaiting();
            if (options_.autoReset || stats_.opens == 0) {
                externalReset();
            } else {
                // DTR does not reach the AVR: it runs on, and whatever it was doing goes on
                ++stats_.opens;
            }
            break;
        case PtyPort::Change::Closed: {
            toHost_.clear();
            toHostLine_.clear();
            pty_.dropWaiting();
            std::string error;
            if (!saveFlash(error))
                std::fprintf(stderr, "virtual-board: %s\n", error.c_str());
            break;
        }
        case PtyPort::Change::None:
            break;
        }
        if (pty_.hostPresent()) {
            hostBaud_ = pty_.baud();
            const std::vector<uint8_t> bytes = pty_.read();
            if (!bytes.empty())
                hostBytes(bytes, pty_.toBoardAt(mapped()));
        }
        runAvrUntil(std::min(mapped() + kLead, boardNs() + kCatchUp));
        const int64_t m = mapped();
        const int64_t lag = m - boardNs();
        stats_.maxLagNs = std::max(stats_.maxLagNs, lag);
        if (lag > kBehindWarns && !behind_) {
            behind_ = true;
            std::fprintf(stderr, "virtual-board: %.0f ms behind the wall clock (the machine is busy)\n",
                         double(lag) / 1e6);
        } else if (lag < kBehindEnds && behind_) {
            behind_ = false;
            std::fprintf(stderr, "virtual-board: caught up with the wall clock (%.0f ms behind at most)\n",
                         double(stats_.maxLagNs) / 1e6);
        }
        stats_.boardNs = boardNs();
        stats_.realNs = nowNs() - realStart;
        while (!toHost_.empty() && toHost_.front().at <= m) {
            if (g_trace)
                std::fprintf(stderr, "%.6f to the terminal: %02x\n", double(m) / 1e9, unsigned(toHost_.front().value));
            pty_.send(toHost_.front().value, toHost_.front().at);
            toHost_.pop_front();
        }
        pty_.deliver(m);
        reportNewViolations();

        // sleep while the simulation is ahead, waking for a byte due to the host or for input
        int64_t wait = boardNs() - mapped();
        if (!toHost_.empty())
            wait = std::min(wait, toHost_.front().at - mapped());
        if (const std::optional<int64_t> packet = pty_.nextDeliveryNs())
            wait = std::min(wait, *packet - mapped());
        pollfd fds[2];
        nfds_t n = 0;
        if (pty_.hostPresent())
            fds[n++] = {pty_.fd(), POLLIN, 0};
        if (options_.control)
            fds[n++] = {STDIN_FILENO, POLLIN, 0};
        if (wait > 0) {
            timespec timeout{time_t(wait / 1'000'000'000), long(wait % 1'000'000'000)};
            ppoll(fds, n, &timeout, nullptr);
        }
        if (options_.control) {
            char buffer[256];
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got == 0)
                running = false; // the controlling process has gone
            else if (got > 0)
                pending.append(buffer, size_t(got));
            for (size_t eol; running && (eol = pending.find('\n')) != std::string::npos;) {
                running = command(pending.substr(0, eol));
                pending.erase(0, eol + 1);
            }
        }
    }
    std::string error;
    if (!saveFlash(error))
        std::fprintf(stderr, "virtual-board: %s\n", error.c_str());
    reportNewViolations();
}

} // namespace board
