// The programmer board's sketch: commands from the serial line, the chip in the socket
// programmed by its datasheet's algorithm. It says nothing until spoken to.
#include "Commands.h"
#include "Serial.h"
#include "Target.h"
#include "Voltages.h"

#include <avr/wdt.h>
#include <util/delay.h>

namespace {

// The second letter of a command follows the first at once; a lone 'G' is dropped.
constexpr uint16_t kLetterMs = 100;
// The burst that follows a mode's silent end is over once the line has been quiet this long.
constexpr uint16_t kQuietMs = 100;

} // namespace

int main() {
    // whatever ran before (a crash, the bootloader), the socket is made safe first
    target::safeState();
    // a hang anywhere resets the board, and the reset floats every pin: 12 V goes off
    wdt_enable(WDTO_1S);
    serial::begin();
    voltages::begin();
    // the chip's power-up: RST and XTAL1 low for more than 10 ms before anything else
    _delay_ms(15);

    int16_t pending = -1;
    for (;;) {
        if (pending == commands::kDropNext) {
            // a mode ended without its "-": what comes next may be the rest of a stalled row
            serial::read();
            while (!serial::dropUntilQuiet(kQuietMs)) {
            }
            pending = -1;
            continue;
        }
        const uint8_t first = pending >= 0 ? uint8_t(pending) : serial::read();
        pending = -1;
        if (first != 'G') {
            serial::garbage(); // perhaps a host at another rate
            continue;
        }
        const int16_t letter = serial::readWithin(kLetterMs);
        if (letter == 'G')
            pending = letter; // the first one was stray
        else if (letter >= 0)
            pending = commands::run(uint8_t(letter));
    }
}
