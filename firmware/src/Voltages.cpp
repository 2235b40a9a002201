#include "Voltages.h"

#include "Pins.h"

#include <avr/io.h>
#include <util/delay.h>

namespace voltages {

namespace {

// The internal reference differs from part to part (1.0 .. 1.2 V); put a measured value here
// for readings better than 10 %.
constexpr uint32_t kReferenceMv = 1100;

// Dividers as top and bottom resistor in units of 100 ohms.
constexpr uint32_t kVppTop = 1000, kVppBottom = 82; // 100k / 8.2k: 14.5 V full scale
constexpr uint32_t kVccTop = 470, kVccBottom = 100; // 47k / 10k: 6.2 V full scale

constexpr uint8_t kSamples = 16;

// The reference charges the Uno's 100 nF on AREF through its 32k: 20 ms are six time constants.
constexpr uint8_t kReferenceSettleMs = 20;

// The datasheet's programming voltage, in hundredths of a volt.
constexpr uint32_t kVppLowest = 1150, kVppHighest = 1250;

uint16_t convert(uint8_t channel) {
    ADMUX = uint8_t(_BV(REFS1) | _BV(REFS0) | channel);
    ADCSRA |= _BV(ADSC);
    while (ADCSRA & _BV(ADSC)) {
    }
    return ADC;
}

// Hundredths of a volt at the top of a divider.
uint32_t centivolts(uint8_t channel, uint32_t top, uint32_t bottom) {
    convert(channel); // the first conversion after a channel change is discarded
    uint32_t sum = 0;
    for (uint8_t i = 0; i < kSamples; ++i)
        sum += convert(channel);
    const uint32_t pin = sum * kReferenceMv / kSamples; // millivolts on the pin, times 1024
    const uint32_t scale = 1024UL * bottom * 10;
    return (pin * (top + bottom) + scale / 2) / scale;
}

// `value` hundredths as digits "d.dd" right-aligned in `width` characters, capped at the widest.
void format(uint32_t value, uint8_t width, char* out) {
    const uint32_t cap = width == 5 ? 9999 : 999;
    if (value > cap)
        value = cap;
    char digits[5];
    uint8_t n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0 || n < 3);
    for (uint8_t i = 0; i < width; ++i)
        out[i] = ' ';
    uint8_t pos = width;
    for (uint8_t i = 0; i < n; ++i) {
        if (i == 2)
            out[--pos] = '.';
        out[--pos] = digits[i];
    }
}

} // namespace

void begin() {
    // ADC clock 125 kHz; the ADC and its reference stay on from here, so no later measurement
    // waits for the reference again
    ADCSRA = uint8_t(_BV(ADEN) | _BV(ADPS2) | _BV(ADPS1) | _BV(ADPS0));
    ADMUX = uint8_t(_BV(REFS1) | _BV(REFS0) | pins::kAdcVpp);
    _delay_ms(kReferenceSettleMs);
    convert(pins::kAdcVpp); // the first conversion after a reference switch may be wrong
}

void measure(char out[9]) {
    format(centivolts(pins::kAdcVpp, kVppTop, kVppBottom), 5, out);
    format(centivolts(pins::kAdcVcc, kVccTop, kVccBottom), 4, out + 5);
}

bool programmingVoltageGood() {
    const uint32_t vpp = centivolts(pins::kAdcVpp, kVppTop, kVppBottom);
    return vpp >= kVppLowest && vpp <= kVppHighest;
}

} // namespace voltages
