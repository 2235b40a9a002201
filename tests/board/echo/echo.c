/* A sketch that is not ours, for the virtual board: every byte that comes is sent back, at
 * 9600 baud and no other rate, as a serial monitor's test sketch does. */
#include <avr/io.h>

int main(void) {
    UCSR0A = 0; /* the bootloader may have left double speed on */
    UBRR0 = F_CPU / 16 / 9600 - 1;
    UCSR0B = _BV(RXEN0) | _BV(TXEN0);
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
    for (;;) {
        loop_until_bit_is_set(UCSR0A, RXC0);
        const uint8_t c = UDR0;
        loop_until_bit_is_set(UCSR0A, UDRE0);
        UDR0 = c;
    }
}
