/* An example program for the card: streams a sawtooth of N points (default 5000) to DAC 0
 * through the FIFO at 10,000 points a second, refilling it at each interrupt, waits until the
 * card has played it all, and stops. Exit status 0, or 1 with a line on standard error.
 *
 * Build: cc stream_dac0.c $(pkg-config --cflags --libs vorlix) -o stream_dac0
 * test_stream_dac0.py runs it against the simulated card and checks what DAC 0 played.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "vorlix.h"

enum {
    SETUP_REGISTER = 0,
    STATUS_REGISTER = 4,
    RATE_DIVIDER_REGISTER = 8,
    CLOCK_RATE_REGISTER = 12,
    INTERRUPT_CONTROL_REGISTER = 64,
    FIFO_REGISTER = 80,
    POINT_SIZE_REGISTER = 84,
    FIFO_SIZE_REGISTER = 88,
};
#define SETUP_STREAM 0x18u
#define STATUS_FIFO_EMPTY (1u << 29)
#define INTERRUPT_FIFO_ENABLE (1u << 9)
#define RANGE_BIP10V 3u
#define RATE_HZ 10000u

static const uint64_t board = 0;

/* DAC 0's FIFO word: ChipSelect 2 (DACs 0-3) in bits 20-23, channel 0, the code. */
static uint32_t Word(uint32_t code)
{
    return (2u << 20) | (code & 0xFFFFu);
}

static uint32_t Code(uint32_t point)
{
    return (point * 64u) & 0xFFFFu; /* a sawtooth: 1024 points a period */
}

static int Fail(const char *what, uint32_t code)
{
    fprintf(stderr, "stream_dac0: %s failed with %u\n", what, code);
    return 1;
}

int main(int argc, char **argv)
{
    const uint32_t points = argc > 1 ? (uint32_t)strtoul(argv[1], NULL, 10) : 5000u;
    uint32_t rc;

    if ((rc = DAC_SetRange1(board, 0, RANGE_BIP10V)) != 0)
        return Fail("DAC_SetRange1", rc);
    if ((rc = PIO_Out32(board, RATE_DIVIDER_REGISTER, 0)) != 0 ||
        (rc = PIO_Out32(board, SETUP_REGISTER, SETUP_STREAM)) != 0 ||
        (rc = PIO_Out32(board, POINT_SIZE_REGISTER, 1)) != 0)
        return Fail("the setup", rc);
    const uint32_t capacity = PIO_In32(board, FIFO_SIZE_REGISTER);
    const uint32_t clock = PIO_In32(board, CLOCK_RATE_REGISTER);

    /* Fill the FIFO, then start the pacer with the interrupt on. */
    uint32_t written = 0;
    while (written < points && written < capacity) {
        if ((rc = PIO_Out32(board, FIFO_REGISTER, Word(Code(written)))) != 0)
            return Fail("a FIFO write", rc);
        ++written;
    }
    PIO_PollForIRQ(board, 0);
    PIO_Out32(board, INTERRUPT_CONTROL_REGISTER, INTERRUPT_FIFO_ENABLE);
    PIO_Out32(board, RATE_DIVIDER_REGISTER, clock / RATE_HZ);

    /* Each interrupt: the FIFO is at its threshold; top it up. */
    while (written < points) {
        if ((rc = PIO_WaitForIRQ(board, 0)) != 0)
            return Fail("PIO_WaitForIRQ", rc);
        const uint32_t room = capacity - PIO_In32(board, FIFO_REGISTER);
        for (uint32_t i = 0; i < room && written < points; ++i, ++written)
            if ((rc = PIO_Out32(board, FIFO_REGISTER, Word(Code(written)))) != 0)
                return Fail("a FIFO write", rc);
    }

    /* Let the card play what is queued, then stop. */
    const struct timespec poll = {0, 1000000};
    while ((PIO_In32(board, STATUS_REGISTER) & STATUS_FIFO_EMPTY) == 0)
        nanosleep(&poll, NULL);
    PIO_Out32(board, INTERRUPT_CONTROL_REGISTER, 0);
    PIO_Out32(board, RATE_DIVIDER_REGISTER, 0);
    return 0;
}
