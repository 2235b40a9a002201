#include "VirtualBoard.h"

#include <avr_adc.h>
#include <avr_ioport.h>
#include <avr_uart.h>
#include <avr_watchdog.h>
#include <sim_avr.h>
#include <sim_io.h>

#include <algorithm>
#include <cerrno>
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

// data-space addresses of the ATmega328P's registers
constexpr int kPinB = 0x23, kPinC = 0x26, kPinD = 0x29;
constexpr int kUcsr0a = 0xC0, kUcsr0b = 0xC1, kUbrr0l = 0xC4, kUbrr0h = 0xC5;

const char kPorts[3] = {'B', 'C', 'D'};
avr_irq_t* g_portIrq[3];
avr_irq_t* g_ddrIrq[3];
avr_irq_t* g_uartIn = nullptr;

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

VirtualBoard::VirtualBoard(const BoardOptions& options) : options_(options), chip_(options.chipBytes) {}

VirtualBoard::~VirtualBoard() {
    if (avr_) {
        avr_terminate(avr_);
        g_board = nullptr;
    }
}

int64_t VirtualBoard::boardNs() const {
    return base_ + cyclesNs(avr_->cycle);
}

int64_t VirtualBoard::avrByteNs() const {
    const uint32_t ubrr = uint32_t(avr_->data[kUbrr0l] | (avr_->data[kUbrr0h] << 8));
    const uint32_t perBit = (ubrr + 1) * ((avr_->data[kUcsr0a] & 0x02) ? 8 : 16);
    return cyclesNs(uint64_t(perBit) * 10);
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

    for (int i = 0; i < 3; ++i) {
        g_portIrq[i] = avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ(kPorts[i]), IOPORT_IRQ_REG_PORT);
        g_ddrIrq[i] = avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ(kPorts[i]), IOPORT_IRQ_DIRECTION_ALL);
        // every write counts, also one that repeats the value from before a reset
        g_portIrq[i]->flags &= ~uint32_t(IRQ_FLAG_FILTERED);
        g_ddrIrq[i]->flags &= ~uint32_t(IRQ_FLAG_FILTERED);
        avr_irq_register_notify(g_portIrq[i], onPortWrite, this);
        avr_irq_register_notify(g_ddrIrq[i], onDirection, this);
    }
    avr_raise_irq(avr_io_getirq(avr_, AVR_IOCTL_ADC_GETIRQ, ADC_IRQ_ADC0 + kAdcVpp),
                  uint32_t(options_.vpp * kVppDivider * 1000 + 0.5));
    avr_raise_irq(avr_io_getirq(avr_, AVR_IOCTL_ADC_GETIRQ, ADC_IRQ_ADC0 + kAdcVcc),
                  uint32_t(options_.vcc * kVccDivider * 1000 + 0.5));

    if (!options_.flashFile.empty()) {
        std::ifstream in(options_.flashFile, std::ios::binary);
        if (in) {
            std::vector<uint8_t>& flash = chip_.flash();
            in.read(reinterpret_cast<char*>(flash.data()), std::streamsize(flash.size()));
        }
    }
    if (!pty_.open(options_.link, error))
        return false;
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
    ++b->stats_.resets;
    if (g_trace)
        std::fprintf(stderr, "%.6f reset (pc was 0x%04x)\n", double(b->base_) / 1e9, unsigned(avr->pc));
    b->resetPorts();
}

void VirtualBoard::resetPorts() {
    ports_ = AvrPorts{}; // every pin an input without pull-up
    pinsChanged();
}

void VirtualBoard::onPortWrite(avr_irq_t* irq, uint32_t value, void* param) {
    auto* b = static_cast<VirtualBoard*>(param);
    uint8_t* port[3] = {&b->ports_.portB, &b->ports_.portC, &b->ports_.portD};
    for (int i = 0; i < 3; ++i)
        if (irq == g_portIrq[i])
            *port[i] = uint8_t(value);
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
    chip_.setInputs(chipInputs(ports_), boardNs());
    applyChipOutputs();
}

void VirtualBoard::applyChipOutputs() {
    const int64_t now = boardNs();
    const AvrPins pins = avrPins(chip_.dataOut(now), chip_.ready(now));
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
    nextChip_ = chip_.nextChange(now);
}

void VirtualBoard::onUartOut(avr_irq_t*, uint32_t value, void* param) {
    auto* b = static_cast<VirtualBoard*>(param);
    const int64_t byteNs = b->avrByteNs();
    // the host has the byte once its stop bit is out
    const int64_t end = std::max(b->boardNs(), b->lastToHostEnd_) + byteNs;
    b->lastToHostEnd_ = end;
    b->toHost_.push_back({uint8_t(value), end});
    if (g_trace)
        std::fprintf(stderr, "%.6f board -> %02x\n", double(b->boardNs()) / 1e9, unsigned(value));
    ++b->stats_.txBytes;
    b->stats_.lineNs += byteNs;
}

void VirtualBoard::hostBytes(const std::vector<uint8_t>& bytes, int64_t mapped) {
    const int baud = pty_.baud();
    const int64_t byteNs = baud > 0 ? 10'000'000'000LL / baud : 0;
    for (uint8_t value : bytes) {
        const int64_t slot = std::max(mapped, lineFreeAt_);
        const int64_t idleFrom = std::max(lineFreeAt_, lastToHostEnd_);
        if (slot > idleFrom)
            stats_.hostNs += slot - idleFrom;
        toAvr_.push_back({value, slot});
        lineFreeAt_ = slot + byteNs;
        ++stats_.rxBytes;
        stats_.lineNs += byteNs;
    }
}

void VirtualBoard::deliverDue(int64_t now) {
    while (!toAvr_.empty() && toAvr_.front().at <= now) {
        const uint8_t value = toAvr_.front().value;
        toAvr_.pop_front();
        // a byte at a rate the AVR's UART is not set to arrives as garbage; it is dropped
        const int hostBaud = pty_.baud();
        const double avrBaud = 1e10 / double(avrByteNs());
        const bool receiving = avr_->data[kUcsr0b] & 0x10;
        const bool taken = receiving && hostBaud > 0 && std::abs(hostBaud - avrBaud) < 0.045 * avrBaud;
        if (taken)
            avr_raise_irq(g_uartIn, value);
        if (g_trace)
            std::fprintf(stderr, "%.6f host -> %02x%s\n", double(now) / 1e9, unsigned(value), taken ? "" : " (lost)");
    }
}

void VirtualBoard::externalReset() {
    toAvr_.clear();
    toHost_.clear();
    avr_reset(avr_);
    avr_regbit_set(avr_, avr_->reset_flags.extrf);
    ++stats_.opens;
}

void VirtualBoard::runAvrUntil(int64_t target) {
    if (holdUntil_ >= 0) {
        // held in reset: time passes, nothing runs (the cycle count stays at 0)
        base_ = std::min(target, holdUntil_);
        deliverDue(base_);
        if (base_ < holdUntil_)
            return;
        holdUntil_ = -1;
    }
    while (boardNs() < target && holdUntil_ < 0) {
        const int64_t now = boardNs();
        if (!toAvr_.empty() && toAvr_.front().at <= now)
            deliverDue(now);
        if (nextChip_ >= 0 && now >= nextChip_)
            applyChipOutputs();
        const int state = avr_run(avr_);
        if (state == cpu_Done) {
            avr_->state = cpu_Running; // a tight loop waiting for the watchdog
        } else if (state == cpu_Crashed) {
            ++crashes_;
            std::fprintf(stderr, "virtual-board: the AVR crashed at pc 0x%04x\n", unsigned(avr_->pc));
            avr_reset(avr_);
        }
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
                 "line_s=%.6f host_s=%.6f write_cycle_s=%.6f erase_s=%.6f programmed=%d erases=%d violations=%d\n",
                 double(stats_.boardNs) / 1e9, double(stats_.realNs) / 1e9, double(stats_.maxLagNs) / 1e6, stats_.opens,
                 stats_.resets, stats_.rxBytes, stats_.txBytes, double(stats_.lineNs) / 1e9,
                 double(stats_.hostNs) / 1e9, double(c.writeCycleNs) / 1e9, double(c.eraseNs) / 1e9, c.bytesProgrammed,
                 c.erases, violationCount());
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
    std::fprintf(stderr, "virtual-board: unknown command '%s' (state, quit)\n", line.c_str());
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
            externalReset();
            break;
        case PtyPort::Change::Closed: {
            toHost_.clear();
            std::string error;
            if (!saveFlash(error))
                std::fprintf(stderr, "virtual-board: %s\n", error.c_str());
            break;
        }
        case PtyPort::Change::None:
            break;
        }
        if (pty_.hostPresent()) {
            const std::vector<uint8_t> bytes = pty_.read();
            if (!bytes.empty())
                hostBytes(bytes, mapped());
        }
        runAvrUntil(mapped() + kLead);
        const int64_t m = mapped();
        stats_.maxLagNs = std::max(stats_.maxLagNs, m - boardNs());
        stats_.boardNs = boardNs();
        stats_.realNs = nowNs() - realStart;
        while (!toHost_.empty() && toHost_.front().at <= m) {
            pty_.write(toHost_.front().value);
            toHost_.pop_front();
        }
        reportNewViolations();

        // sleep while the simulation is ahead, waking for a byte due to the host or for input
        int64_t wait = boardNs() - mapped();
        if (!toHost_.empty())
            wait = std::min(wait, toHost_.front().at - mapped());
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
