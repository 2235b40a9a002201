#include "Voltages.h"

#include "Pins.h"
#include "Serial.h"

#include <avr/eeprom.h>
#include <avr/io.h>
#include <util/delay.h>

namespace voltages {

namespace {

// The internal reference differs from part to part (1.0 .. 1.2 V); `board calibrate` stores the
// part's own in the EEPROM. Until then the rails are read as if it were its nominal 1.1 V.
constexpr uint32_t kReferenceMv = 1100;
constexpr uint16_t kReferenceLowestMv = 1000, kReferenceHighestMv = 1200;

// The stored reference and its complement, so that an erased EEPROM (FF) or a torn write reads as
// none. The Arduino bootloader and `board install` leave the EEPROM alone.
uint16_t* const kStoredReference = reinterpret_cast<uint16_t*>(0);
uint16_t* const kStoredCheck = reinterpret_cast<uint16_t*>(2);

uint16_t calibratedMv = 0; // 0: not calibrated

// The digits of "GK" follow its letters at once.
constexpr uint16_t kDigitMs = 100;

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

// The sum of kSamples conversions of a channel.
uint32_t sampleSum(uint8_t channel) {
    convert(channel); // the first conversion after a channel change is discarded
    uint32_t sum = 0;
    for (uint8_t i = 0; i < kSamples; ++i)
        sum += convert(channel);
    return sum;
}

// Hundredths of a volt at the top of a divider, from a sample sum against a reference.
uint32_t centivolts(uint32_t sum, uint32_t referenceMv, uint32_t top, uint32_t bottom) {
    const uint32_t pin = sum * referenceMv / kSamples; // millivolts on the pin, times 1024
    const uint32_t scale = 1024UL * bottom * 10;
    return (pin * (top + bottom) + scale / 2) / scale;
}

uint32_t referenceMv() {
    return calibratedMv ? calibratedMv : kReferenceMv;
}

uint32_t centivolts(uint8_t channel, uint32_t top, uint32_t bottom) {
    return centivolts(sampleSum(channel), referenceMv(), top, bottom);
}

void loadCalibration() {
    const uint16_t mv = eeprom_read_word(kStoredReference);
    const bool whole = uint16_t(~mv) == eeprom_read_word(kStoredCheck);
    calibratedMv = whole && mv >= kReferenceLowestMv && mv <= kReferenceHighestMv ? mv : 0;
}

void answerReference() {
    char answer[5] = {'+'};
    uint16_t mv = calibratedMv;
    for (uint8_t i = 4; i > 0; --i, mv /= 10)
        answer[i] = char('0' + mv % 10);
    serial::write(answer, sizeof answer);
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
    loadCalibration();
}

void measure(char out[9]) {
    format(centivolts(pins::kAdcVpp, kVppTop, kVppBottom), 5, out);
    format(centivolts(pins::kAdcVcc, kVccTop, kVccBottom), 4, out + 5);
}

bool programmingVoltageGood() {
    const uint32_t sum = sampleSum(pins::kAdcVpp);
    if (calibratedMv) {
        const uint32_t vpp = centivolts(sum, calibratedMv, kVppTop, kVppBottom);
        return vpp >= kVppLowest && vpp <= kVppHighest;
    }
    // the rail may be anywhere from its figure at the lowest reference to that at the highest
    return centivolts(sum, kReferenceHighestMv, kVppTop, kVppBottom) >= kVppLowest &&
           centivolts(sum, kReferenceLowestMv, kVppTop, kVppBottom) <= kVppHighest;
}

void calibrate() {
    const int16_t first = serial::readWithin(kDigitMs);
    if (first == '?') {
        answerReference();
        return;
    }
    uint32_t meter = 0; // hundredths of a volt
    int16_t c = first;
    for (uint8_t i = 0; i < 4; ++i) {
        if (i > 0)
            c = serial::readWithin(kDigitMs);
        if (c < '0' || c > '9') {
            serial::write('-');
            return;
        }
        meter = meter * 10 + uint32_t(c - '0');
    }
    const uint32_t sum = sampleSum(pins::kAdcVpp);
    // the pin's voltage in tenths of a millivolt, over the conversions' share of the reference
    const uint32_t pin = meter * 100 * kVppBottom / (kVppTop + kVppBottom);
    const uint32_t mv = sum ? (pin * (1024UL * kSamples) + 5 * sum) / (10 * sum) : 0;
    if (mv < kReferenceLowestMv || mv > kReferenceHighestMv) {
        serial::write('-');
        return;
    }
    eeprom_update_word(kStoredReference, uint16_t(mv));
    eeprom_update_word(kStoredCheck, uint16_t(~mv));
    loadCalibration();
    if (calibratedMv != mv) {
        serial::write('-'); // the EEPROM did not keep it
        return;
    }
    answerReference();
}

} // namespace voltages
