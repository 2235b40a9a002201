#include "BoardWiring.h"

namespace board {

namespace {

bool bit(uint8_t v, int n) {
    return (v >> n) & 1;
}

// A line from an AVR pin to a chip input with the chip's own pull-up: high unless driven low.
bool pulledUp(uint8_t port, uint8_t ddr, int n) {
    return bit(ddr, n) ? bit(port, n) : true;
}

} // namespace

ChipInputs chipInputs(const AvrPorts& p) {
    ChipInputs in;
    // PC3 drives the transistor pair that puts 12 V on RST/VPP; even the AVR's weak pull-up
    // would turn it on, so the pull-up counts as on. PC2 feeds 5 V through a diode; the 10k
    // pull-down holds RST low otherwise.
    const bool vpp = bit(p.portC, 3);
    const bool rst5 = bit(p.portC, 2);
    in.rst = vpp ? Rst::Vpp : rst5 ? Rst::High : Rst::Low;
    // XTAL1 on PC0 has a 10k pull-down, stronger than the AVR's pull-up
    in.xtal1 = bit(p.ddrC, 0) && bit(p.portC, 0);
    in.readyDriven = bit(p.ddrC, 1);
    in.prog = pulledUp(p.portB, p.ddrB, 2);
    in.p34 = pulledUp(p.portB, p.ddrB, 3);
    in.p35 = in.p37 = pulledUp(p.portB, p.ddrB, 4); // one pin for both
    in.p33 = pulledUp(p.portB, p.ddrB, 5);
    // P1.0..P1.5 on PD2..PD7, P1.6..P1.7 on PB0..PB1
    in.data = uint8_t((p.portD >> 2) | (p.portB << 6));
    in.dataDriven = uint8_t((p.ddrD >> 2) | (p.ddrB << 6));
    return in;
}

AvrPins avrPins(std::optional<uint8_t> chipData, bool ready) {
    const uint8_t p1 = chipData.value_or(0xFF); // the 10k pull-ups hold undriven lines high
    AvrPins pins;
    pins.d = uint8_t(p1 << 2);
    pins.dMask = 0xFC;
    pins.b = uint8_t(p1 >> 6);
    pins.bMask = 0x03;
    pins.c = ready ? 0x02 : 0x00;
    pins.cMask = 0x02;
    return pins;
}

} // namespace board
