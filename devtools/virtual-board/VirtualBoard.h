#pragma once

// The whole virtual board: an ATmega328P in simavr running the Arduino bootloader and the
// sketch, its UART on a pseudo-terminal with the line's byte timing, simulated time paced to
// the wall clock, an external reset at each host open, and the modelled chip on its pins.
#include "At89Chip.h"
#include "BoardWiring.h"
#include "PtyPort.h"
#include "UartLine.h"

#include <sim_avr_types.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

struct avr_t;
struct avr_irq_t;
struct avr_uart_t;

namespace board {

struct BoardOptions {
    std::string boot;      // the bootloader's HEX, loaded at the boot section
    std::string sketch;    // the sketch's HEX, loaded at 0
    std::string flashFile; // the chip's contents, kept across runs
    std::string link;      // a symbolic link to the terminal
    Part chip = Part::C2051;
    double vpp = 12.05, vcc = 5.01;
    // the ATmega328P's internal reference, in millivolts: 1100 nominal, 1000 to 1200 from part to part
    double referenceMv = 1100;
    bool control = false; // commands on standard input
    tarnwick::UsbAdapter::Kind adapter = tarnwick::UsbAdapter::Kind::None;
    // false: only the first open resets the board (no DTR capacitor, or a host that keeps DTR up)
    bool autoReset = true;
};

// Timing and accounting, all in nanoseconds.
struct BoardStats {
    int64_t boardNs = 0, realNs = 0; // simulated and wall time since the start
    int64_t maxLagNs = 0;            // how far the simulation ever fell behind the wall clock
    int64_t lineNs = 0;              // bytes on the line, both ways
    int64_t hostNs = 0;              // the line idle while the board waits for the host
    int rxBytes = 0, txBytes = 0, resets = 0, opens = 0;
    int framingErrors = 0, overruns = 0; // bytes the AVR's UART took with a framing error, or lost
    // the end of the last frame from the host, and the sketch's last write to PORTC (RST and
    // XTAL1: every return of the socket to its safe state writes it): the two ends of a wait
    int64_t hostEndNs = 0, portCNs = 0;
};

class VirtualBoard {
public:
    explicit VirtualBoard(const BoardOptions& options);
    ~VirtualBoard();
    bool start(std::string& error);
    const std::string& device() const { return pty_.path(); }
    // Runs until SIGINT or SIGTERM (or the end of standard input with `control`).
    void run();
    int violationCount() const { return int(chip_.violations().size()) + crashes_; }
    bool saveFlash(std::string& error) const;

private:
    static void onPortWrite(avr_irq_t* irq, uint32_t value, void* param);
    static void onDirection(avr_irq_t* irq, uint32_t value, void* param);
    static void onUartOut(avr_irq_t* irq, uint32_t value, void* param);
    static avr_cycle_count_t onTransmitBufferFree(avr_t* avr, avr_cycle_count_t when, void* param);
    static void onAvrReset(avr_t* avr);

    int64_t boardNs() const;
    double avrBitNs() const;
    double hostBitNs() const;
    void resetPorts();
    void pinsChanged();
    void applyChipOutputs();
    std::optional<AvrPins> applied_; // the chip's outputs as simavr last got them
    void externalReset();
    void runAvrUntil(int64_t target);
    void lineEvents(int64_t now);
    void setRxPin(bool level);
    void toUart(uint16_t value);
    int uartFifoCount() const;
    void hostBytes(const std::vector<uint8_t>& bytes, int64_t mapped);
    bool command(const std::string& line);
    bool faultCommand(const std::string& line);
    void report(FILE* out);
    void reportNewViolations();

    BoardOptions options_;
    avr_t* avr_ = nullptr;
    void (*coreReset_)(avr_t*) = nullptr;
    PtyPort pty_;
    At89Chip chip_;
    AvrPorts ports_;
    int64_t base_ = 0;       // board time at the last AVR reset (simavr restarts its cycles there)
    int64_t holdUntil_ = -1; // the reset time-out after a reset
    int64_t nextChip_ = -1;
    bool changed_ = false; // the AVR moved a due time while it ran
    struct Byte {
        uint8_t value;
        int64_t at; // board time: start of its frame (to the AVR) or end of it (to the host)
    };
    std::deque<Byte> toHost_;
    // the line from the host to the AVR's RXD (PD0), and from its TXD to the host
    UartLine toAvrLine_, toHostLine_;
    int64_t nextLine_ = -1;
    bool rxLevel_ = true;
    int hostBaud_ = 0;
    // "top RATE": the fastest rate the host's adapter makes (0: any); what the host sends faster
    // is lost, as with an adapter that takes a rate it cannot make
    int topBaud_ = 0;
    avr_uart_t* uart_ = nullptr;
    std::optional<uint16_t> shift_; // a byte waiting in the receive shift register
    int64_t lastToHostEnd_ = 0;     // end of the last frame to the host
    avr_cycle_count_t txFrameFrom_ = 0; // the AVR cycle at which the frame shifting out began
    bool behind_ = false;           // said on standard error that the simulation lags
    bool chipPresent_ = true;
    int crashes_ = 0;
    size_t reported_ = 0;
    BoardStats stats_;
};

} // namespace board
