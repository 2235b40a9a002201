/* A sketch for the virtual board's transmitter, at 9600 baud: for every byte that comes it sends
 * "a" and "b" back to back and reports, on a line of its own, whether UDR0 was free again right
 * after "a" (D: two bytes held, as the ATmega328P holds them; S: one), and the timer-1 cycles,
 * counted from the write of "a", at which "b" was handed over and at which TXC0 said the line
 * was done. */
#include <avr/io.h>

static void put(uint8_t c) {
    loop_until_bit_is_set(UCSR0A, UDRE0);
    UDR0 = c;
}

static void number(uint16_t v) {
    char digits[5];
    for (int8_t i = 4; i >= 0; --i) {
        digits[i] = (char)('0' + v % 10);
        v /= 10;
    }
    for (uint8_t i = 0; i < 5; ++i)
        put((uint8_t)digits[i]);
}

int main(void) {
    UCSR0A = 0; /* the bootloader may have left double speed on */
    UBRR0 = F_CPU / 16 / 9600 - 1;
    UCSR0B = _BV(RXEN0) | _BV(TXEN0);
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
    TCCR1A = 0;
    TCCR1B = _BV(CS10);
    for (;;) {
        loop_until_bit_is_set(UCSR0A, RXC0);
        (void)UDR0;
        UCSR0A = _BV(TXC0);
        TCNT1 = 0;
        UDR0 = 'a';
        __asm__ volatile("nop\n\tnop\n\t");
        const uint8_t freeAtOnce = bit_is_set(UCSR0A, UDRE0) != 0;
        loop_until_bit_is_set(UCSR0A, UDRE0);
        UDR0 = 'b';
        const uint16_t handedOver = TCNT1;
        loop_until_bit_is_set(UCSR0A, TXC0);
        const uint16_t done = TCNT1;
        put(freeAtOnce ? 'D' : 'S');
        put(' ');
        number(handedOver);
        put(' ');
        number(done);
        put('\n');
    }
}
