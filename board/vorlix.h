/* The board library's C interface: the ten operations the programs import from libvorlix.so.1.
 *
 * Any library that exports these ten symbols under the soname libvorlix.so.1 can stand in for
 * ours (LD_LIBRARY_PATH or LD_PRELOAD) without rebuilding the programs.
 *
 * Result codes (uint32_t results): 0 is success; the others are listed below. Operations that
 * return a register value (PIO_In32) return 0 when the board or offset is bad or the card
 * cannot be had. No call waits for a card longer than about a second.
 */
#ifndef VORLIX_H
#define VORLIX_H

#include <stdint.h>

#if defined(_WIN32)
#define VORLIX_API __declspec(dllimport)
#elif defined(__GNUC__)
#define VORLIX_API __attribute__((visibility("default")))
#else
#define VORLIX_API
#endif

/* Result codes. */
#define VORLIX_OK 0u
#define VORLIX_ERROR_INVALID_BOARD 1u /* no board with this index */
#define VORLIX_ERROR_INVALID_DAC 2u   /* DAC not 0..7 (or -1 where all are allowed) */
#define VORLIX_ERROR_INVALID_RANGE                                                                 \
    3u /* range code not 0..6 or 0x3031E142 (±10 V); or                                           \
          DAC_OutputV on a DAC set to a current range */
#define VORLIX_ERROR_INVALID_VALUE                                                                 \
    4u /* counts above 65535, volts outside the range or not                                       \
          finite, a point size outside 1..8 */
#define VORLIX_ERROR_INVALID_OFFSET                                                                \
    5u                                   /* unknown or unaligned register offset, or a write to    \
                                            a read-only register */
#define VORLIX_ERROR_NULL_POINTER 6u     /* a required pointer argument is null */
#define VORLIX_ERROR_BUFFER_TOO_SMALL 7u /* the name does not fit; *nameLength gets its length */
#define VORLIX_ERROR_FIFO_FULL 8u        /* FIFO write refused: the FIFO holds its capacity */
#define VORLIX_ERROR_INVALID_ARGUMENT 9u /* reserved argument of an interrupt call not 0 */
#define VORLIX_ERROR_CARD_DAMAGED                                                                  \
    10u /* the board's state failed its checks: refused until                                      \
           the board is powered up again */
#define VORLIX_ERROR_CARD_BUSY                                                                     \
    11u                               /* another program kept the card longer than the             \
                                         call waits (a stopped or debugged program) */
#define VORLIX_ERROR_NO_RESOURCES 12u /* the library ran out of memory */

#ifdef __cplusplus
extern "C" {
#endif

/* Highest board index present; negative when there is no board. */
VORLIX_API int64_t BRD_GetHighestBoardIndex(void);
/* Copies the board's name (no terminating zero counted) into name[0..bufferSize). */
VORLIX_API uint32_t BRD_GetNameA(uint64_t board, uint32_t bufferSize, char *name,
                                 uint32_t *nameLength);
/* dac 0..7, or -1 for all eight; rangeCode 0..6, or 0x3031E142 for ±10 V. */
VORLIX_API uint32_t DAC_SetRange1(uint64_t board, int32_t dac, uint32_t rangeCode);
/* Converts volts to the code of the DAC's (voltage) range, rounding to nearest, ties to even. */
VORLIX_API uint32_t DAC_OutputV(uint64_t board, int32_t dac, double volts);
/* counts 0..65535. */
VORLIX_API uint32_t DAC_OutputCounts(uint64_t board, int32_t dac, uint64_t counts);
/* Register access; offsets and bits in registers.h. */
VORLIX_API uint32_t PIO_In32(uint64_t board, uint32_t offset);
VORLIX_API uint32_t PIO_Out32(uint64_t board, uint32_t offset, uint32_t value);
/* Interrupt: reserved must be 0. Wait blocks until the FIFO interrupt (or an abort) and
 * returns 0; Poll clears a pending interrupt; Abort releases a waiting thread, or the next
 * wait to start if none waits yet. */
VORLIX_API uint32_t PIO_WaitForIRQ(uint64_t board, uint32_t reserved);
VORLIX_API uint32_t PIO_PollForIRQ(uint64_t board, uint32_t reserved);
VORLIX_API uint32_t PIO_AbortIRQWait(uint64_t board, uint32_t reserved);

#ifdef __cplusplus
}
#endif

#endif /* VORLIX_H */
