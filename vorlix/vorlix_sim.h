/* The simulated card's control API in C, exported by libvorlix.so.1 beside the ten operations
 * of vorlix.h: for tools and tests in any language that can call C (vorlix-sim, Python's
 * ctypes). It offers what vorlix/sim.h offers C++ programs, over the same implementation:
 * where the cards live, their setup and power-up, the manual clock, faults, Port A's input
 * lines, a board's status, its history and the call trace of every program.
 *
 * Results: functions that return uint32_t return 0 on success or a VORLIX_ERROR_* code of
 * vorlix.h (VORLIX_ERROR_INVALID_BOARD, _INVALID_VALUE, _NULL_POINTER, _BUFFER_TOO_SMALL,
 * _CARD_BUSY, _CARD_DAMAGED, _NO_RESOURCES); vorlix_sim_last_message() then says why in one
 * line. A call given a bad argument changes nothing.
 *
 * Versions: VORLIX_SIM_VERSION is this header's; vorlix_sim_version() the library's. Within
 * libvorlix.so.1 functions and structures are only ever added (the version then moves up),
 * never changed: a program built against version N runs with any library whose version is N
 * or more. vorlix_sim_struct_size() tells a binding each structure's size, so that it can
 * check its own declarations against the library's.
 *
 * Threads: every function may be called from any thread; messages are per thread.
 */
#ifndef VORLIX_VORLIX_SIM_H
#define VORLIX_VORLIX_SIM_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define VORLIX_SIM_C_API __attribute__((visibility("default")))
#else
#define VORLIX_SIM_C_API
#endif

#define VORLIX_SIM_VERSION 1u

#ifdef __cplusplus
extern "C" {
#endif

/* The library's version of this API (VORLIX_SIM_VERSION as the library was built). */
VORLIX_SIM_C_API uint32_t vorlix_sim_version(void);

/* Why the calling thread's last failed call failed, in one line ("" after a success). */
VORLIX_SIM_C_API const char *vorlix_sim_last_message(void);
/* The result code of the calling thread's last call through the ten operations of vorlix.h
 * (0 when it succeeded): what PIO_In32, which returns a register's value, does not say. */
VORLIX_SIM_C_API uint32_t vorlix_sim_last_error(void);
/* A result code's name ("VORLIX_ERROR_INVALID_BOARD") and meaning; "" for codes unknown. */
VORLIX_SIM_C_API const char *vorlix_sim_error_name(uint32_t code);
VORLIX_SIM_C_API const char *vorlix_sim_error_text(uint32_t code);

/* The structures, for bindings: VORLIX_SIM_STRUCT_* below; 0 for an unknown one. */
enum {
    VORLIX_SIM_STRUCT_PLACE = 1,
    VORLIX_SIM_STRUCT_BOARD_SETUP = 2,
    VORLIX_SIM_STRUCT_STATUS = 3,
    VORLIX_SIM_STRUCT_POINT = 4,
    VORLIX_SIM_STRUCT_CALL = 5,
    VORLIX_SIM_STRUCT_READ = 6,
};
VORLIX_SIM_C_API size_t vorlix_sim_struct_size(uint32_t which);

/* ---- Where the cards live -------------------------------------------------------------- */

enum {
    VORLIX_SIM_ATTACH_DEFAULT = 0,  /* as VORLIX_SIM says: the shared cards unless shared=0 */
    VORLIX_SIM_ATTACH_EXISTING = 1, /* the shared cards only if they exist; else no board */
    VORLIX_SIM_ATTACH_CREATE = 2,   /* the shared cards, made from VORLIX_SIM when missing */
    VORLIX_SIM_ATTACH_PRIVATE = 3,  /* cards of this process's own */
};

struct vorlix_sim_place {
    int32_t shared;     /* 1: the user's shared cards (the file `path`) */
    int32_t attached;   /* 0: the process has not used cards yet (then nothing else is set) */
    char path[4096];    /* the shared file ("" without XDG_RUNTIME_DIR) */
    char problem[1024]; /* why the shared cards are not used, or a note; "" when none */
};

/* Moves this process to the cards asked for; `place` (may be null) says where it is. */
VORLIX_SIM_C_API uint32_t vorlix_sim_attach(uint32_t how, struct vorlix_sim_place *place);
/* Where this process's cards are, without attaching it when it has no cards yet. */
VORLIX_SIM_C_API uint32_t vorlix_sim_get_place(struct vorlix_sim_place *place);

/* ---- Boards ----------------------------------------------------------------------------- */

struct vorlix_sim_board_setup {
    char name[260];          /* zero-terminated, at most 259 characters */
    uint32_t clock_hz;       /* 1000 .. 1000000000 */
    uint32_t fifo_capacity;  /* words, 16 .. 262144 */
    uint32_t irq_threshold;  /* words, below the capacity */
    uint32_t port_a_inputs;  /* Port A's input lines (bits 8-31: the register's other lines) */
    uint32_t fail_name_code; /* faults at power-up, as VORLIX_SIM's fail_* keys; 0: none */
    uint32_t fail_fifo_code;
    uint64_t fail_fifo_first; /* 1-based */
    uint64_t fail_fifo_count;
    uint64_t fail_irq_first; /* 1-based */
    uint64_t fail_irq_count; /* UINT64_MAX: every one from the first */
    uint32_t fail_irq_code;
    uint32_t late_irq_us;
};

/* Board `board`'s setup as VORLIX_SIM gives it ("Simulated card N" and the defaults, with
 * the environment's entries applied). */
VORLIX_SIM_C_API uint32_t vorlix_sim_default_setup(uint32_t board,
                                                   struct vorlix_sim_board_setup *setup);
/* Replaces the boards with these, each at power-up (0 .. 16 of them). */
VORLIX_SIM_C_API uint32_t vorlix_sim_set_boards(const struct vorlix_sim_board_setup *boards,
                                                uint32_t count);
/* The number of boards. */
VORLIX_SIM_C_API int32_t vorlix_sim_board_count(void);
/* Every board back to power-up with VORLIX_SIM's settings, the real clock (vorlix/sim.h's
 * Reset). */
VORLIX_SIM_C_API uint32_t vorlix_sim_reset(void);
/* One board back to power-up with its setup: every program sees the reset. */
VORLIX_SIM_C_API uint32_t vorlix_sim_power_up(uint64_t board);

/* ---- Clock and patience ------------------------------------------------------------------ */

/* The manual clock (cards of this process's own only): it starts at 0 and moves only by
 * vorlix_sim_advance_clock (ns, 0 or more). */
VORLIX_SIM_C_API uint32_t vorlix_sim_use_manual_clock(int32_t manual);
VORLIX_SIM_C_API uint32_t vorlix_sim_advance_clock(int64_t ns);
/* The cards' time, ns (CLOCK_MONOTONIC, or the manual clock). */
VORLIX_SIM_C_API int64_t vorlix_sim_now(void);
/* How long the calling thread waits for a card another program holds, ms (default 1000). */
VORLIX_SIM_C_API void vorlix_sim_set_lock_patience(uint32_t ms);

/* ---- What a bench sets -------------------------------------------------------------------- */

VORLIX_SIM_C_API uint32_t vorlix_sim_set_inputs(uint64_t board, uint32_t lines);
/* The name call fails with `code` (0: no fault). */
VORLIX_SIM_C_API uint32_t vorlix_sim_fail_name(uint64_t board, uint32_t code);
/* FIFO writes (interrupt waits), counted from now, from the `first`th (1-based) for `count`
 * of them (UINT64_MAX: no end), fail with `code` (0 removes the fault). */
VORLIX_SIM_C_API uint32_t vorlix_sim_fail_fifo(uint64_t board, uint64_t first, uint64_t count,
                                               uint32_t code);
VORLIX_SIM_C_API uint32_t vorlix_sim_fail_irq(uint64_t board, uint64_t first, uint64_t count,
                                              uint32_t code);
/* Interrupt wake-ups come this many microseconds late (0: on time). */
VORLIX_SIM_C_API uint32_t vorlix_sim_late_irq(uint64_t board, uint32_t microseconds);
/* Every fault of the board removed. */
VORLIX_SIM_C_API uint32_t vorlix_sim_clear_faults(uint64_t board);

/* ---- What the card holds and did --------------------------------------------------------- */

struct vorlix_sim_fault {
    uint32_t code; /* 0: none */
    uint32_t pad;
    uint64_t first; /* the first failing call, 1-based, counted since the fault was set */
    uint64_t count; /* calls that fail from there; UINT64_MAX: no end */
    uint64_t done;  /* calls of this kind since the fault was set */
};

struct vorlix_sim_status {
    uint64_t board;
    char name[260];
    uint32_t clock_hz;
    uint64_t generation;         /* power-ups so far */
    int64_t now_cycle;           /* the card's time, base-clock cycles */
    uint32_t fifo_level;         /* words */
    uint32_t fifo_capacity;      /* words */
    uint32_t fifo_threshold;     /* words: the FIFO wants words at or below this level */
    uint32_t fifo_lowest;        /* lowest level after a pacer tick since the pacer started */
    uint64_t words_accepted;     /* FIFO writes that returned 0 */
    uint64_t words_refused;      /* ... refused: the FIFO was full */
    uint64_t words_failed;       /* ... failed by an injected fault */
    uint64_t words_dropped;      /* accepted words that found the FIFO full on arrival */
    uint64_t words_played;       /* words the pacer took out */
    uint32_t room_held;          /* FIFO room writers hold for words not yet written */
    uint32_t writers;            /* threads holding a writer lane */
    uint64_t underruns;          /* pacer ticks that found fewer than point_size words */
    int64_t last_underrun_cycle; /* -1: none */
    uint64_t interrupts;         /* FIFO interrupts raised */
    uint64_t irq_waits;          /* PIO_WaitForIRQ calls returned */
    uint32_t divider;            /* base-clock cycles per pacer tick; 0: stopped */
    uint32_t point_size;         /* words per pacer tick */
    int32_t irq_enabled;
    int32_t irq_pending;
    uint16_t dac_codes[8];
    uint32_t dac_ranges[8]; /* range codes 0..6 */
    uint32_t port_a_latch;  /* PortARegister as last written */
    uint32_t port_a_inputs; /* the input lines the bench drives */
    uint32_t port_a_lines;  /* PortARegister as a program reads it now */
    uint32_t dio_control;   /* DioControlRegister */
    int32_t port_a_output;  /* 1: Port A drives its lines */
    uint32_t late_irq_us;
    uint64_t history_next; /* the number the next history point will get */
    uint64_t lock_recoveries;
    uint32_t fail_name_code;
    uint32_t pad;
    struct vorlix_sim_fault fail_fifo;
    struct vorlix_sim_fault fail_irq;
};

VORLIX_SIM_C_API uint32_t vorlix_sim_read_status(uint64_t board, struct vorlix_sim_status *status);
/* The status as one JSON object (vorlix-sim status --json writes the same), zero-terminated
 * in buffer[0..size); `length` (may be null) gets its length, or the size it needs when the
 * buffer is too small (VORLIX_ERROR_BUFFER_TOO_SMALL, and nothing written). */
VORLIX_SIM_C_API uint32_t vorlix_sim_read_status_json(uint64_t board, char *buffer, size_t size,
                                                      size_t *length);
/* A range code's name ("±10V", UTF-8) and unit ("V", "mA"); null for codes outside 0..6. */
VORLIX_SIM_C_API const char *vorlix_sim_range_name(uint32_t range);
VORLIX_SIM_C_API const char *vorlix_sim_range_unit(uint32_t range);
/* A DAC code's value in its range's unit; NaN for ranges outside 0..6 or codes above 0xFFFF. */
VORLIX_SIM_C_API double vorlix_sim_range_value(uint32_t range, uint32_t code);

/* ---- History: what each DAC output --------------------------------------------------------- */

enum {
    VORLIX_SIM_POINT_PLAYED = 0,   /* the pacer handed `code` to DAC `dac` */
    VORLIX_SIM_POINT_SET = 1,      /* DAC_OutputCounts / DAC_OutputV set DAC `dac` to `code` */
    VORLIX_SIM_POINT_RANGE = 2,    /* DAC `dac` was set to range `code` */
    VORLIX_SIM_POINT_UNDERRUN = 3, /* `code` pacer ticks, `span` cycles, found too few words */
    VORLIX_SIM_POINT_PORT_A = 4,   /* Port A's lines became `code` (bit 8: the card drives) */
    VORLIX_SIM_POINT_POWER_UP = 5, /* the board was reset (`span`: its base clock, Hz) */
};
#define VORLIX_SIM_RANGE_UNKNOWN 255u

struct vorlix_sim_point {
    double time;   /* seconds: the cycle over the base clock */
    int64_t cycle; /* base-clock cycle */
    uint32_t kind; /* VORLIX_SIM_POINT_* */
    int32_t dac;   /* 0..7; -1 for points of no DAC */
    uint32_t code;
    uint32_t span;
    uint32_t range; /* Played, Set: the DAC's range then; VORLIX_SIM_RANGE_UNKNOWN when the
                       history kept does not tell it */
    uint32_t pad;
    double value; /* Played, Set: the code in the range's unit; NaN when the range is unknown */
    char unit[4]; /* "V", "mA", or "" */
    uint32_t pad2;
};

struct vorlix_sim_read {
    uint64_t first; /* the position read from */
    uint64_t next;  /* the position for the next read */
    uint64_t lost;  /* records from the position asked for on that were overwritten (or found
                       damaged) before they were read */
    uint32_t count; /* records written to the caller's buffer */
    uint32_t pad;
};

/* The board's history points numbered `since` on, at most `max`, into points[0..max). A
 * position older than the oldest kept starts there and counts the rest as lost; one beyond
 * the newest (other cards) starts at the oldest. An underrun going on is shown as far as it
 * went; once a read has cut it, a read adds its next part only after a millisecond of it (or
 * once it ends). */
VORLIX_SIM_C_API uint32_t vorlix_sim_read_history(uint64_t board, uint64_t since,
                                                  struct vorlix_sim_point *points, uint32_t max,
                                                  struct vorlix_sim_read *read);
/* The position of the board's first point no older than `seconds` before now. */
VORLIX_SIM_C_API uint32_t vorlix_sim_history_position(uint64_t board, double seconds,
                                                      uint64_t *position);

/* ---- The call trace: every call of every program on the cards ------------------------------ */

enum {
    VORLIX_SIM_CALL_GET_HIGHEST_BOARD_INDEX = 1,
    VORLIX_SIM_CALL_GET_NAME = 2,
    VORLIX_SIM_CALL_SET_RANGE = 3,
    VORLIX_SIM_CALL_OUTPUT_V = 4,
    VORLIX_SIM_CALL_OUTPUT_COUNTS = 5,
    VORLIX_SIM_CALL_IN32 = 6,
    VORLIX_SIM_CALL_OUT32 = 7,
    VORLIX_SIM_CALL_WAIT_FOR_IRQ = 8,
    VORLIX_SIM_CALL_POLL_FOR_IRQ = 9,
    VORLIX_SIM_CALL_ABORT_IRQ_WAIT = 10,
    VORLIX_SIM_CALL_FIFO_BURST = 11, /* PIO_Out32 to the FIFO: a burst of writes */
};

struct vorlix_sim_call {
    uint64_t seq;        /* the record's number */
    int64_t time_ns;     /* when the call began (vorlix_sim_now's clock); one that did not
                            wait: when it returned */
    int64_t duration_ns; /* how long a call that waited (for the card's lock, an interrupt)
                            took, else 0; a burst: 0, or how long its refusals lasted */
    int32_t pid;
    int32_t thread;    /* the thread's id */
    char program[17];  /* the program's name */
    char function[31]; /* "PIO_Out32" */
    uint32_t op;       /* VORLIX_SIM_CALL_* */
    uint32_t error;    /* PIO_In32: why it read 0; else the result code */
    uint64_t board;
    uint64_t arg1;        /* DAC (int32 sign-extended), offset, buffer size or reserved */
    uint64_t arg2;        /* range code, counts, value written; a burst: its first word */
    double volts;         /* DAC_OutputV */
    uint64_t result;      /* as returned (BRD_GetHighestBoardIndex: two's complement) */
    uint64_t words;       /* a burst: writes accepted; any other call: 0, or for a record
                             of repeats, how many more times the thread made this call, with
                             this result, since its record before of it (time_ns: when the
                             last of them had returned, at the latest) */
    uint32_t refused;     /* a burst: writes refused or failed */
    uint32_t last_code;   /* a burst: the code of the last of those */
    int32_t name_pointer; /* BRD_GetNameA: 1 when its pointers were set */
    int32_t length_pointer;
    char text[192]; /* the call as C: "PIO_Out32(0, RateDividerRegister, 40) = 0" */
};

/* The trace's records numbered `since` on, at most `max`, into calls[0..max); positions as
 * for the history. The calling thread's open burst of FIFO writes and the repeats of its last
 * call are recorded first. */
VORLIX_SIM_C_API uint32_t vorlix_sim_read_trace(uint64_t since, struct vorlix_sim_call *calls,
                                                uint32_t max, struct vorlix_sim_read *read);
/* The number the next record will get. */
VORLIX_SIM_C_API uint64_t vorlix_sim_trace_end(void);
/* Whether this process's own calls go into the trace. */
VORLIX_SIM_C_API void vorlix_sim_trace_calls(int32_t on);
VORLIX_SIM_C_API int32_t vorlix_sim_tracing_calls(void);
/* One call as one JSON object (vorlix-sim trace --json writes the same); as
 * vorlix_sim_read_status_json for the buffer. */
VORLIX_SIM_C_API uint32_t vorlix_sim_call_json(const struct vorlix_sim_call *call, char *buffer,
                                               size_t size, size_t *length);

#ifdef __cplusplus
}
#endif

#endif /* VORLIX_VORLIX_SIM_H */
