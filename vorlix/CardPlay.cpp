#include "vorlix/CardPlay.h"

#include <cstddef>
#include <cstring>

#include "board/FifoWord.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorlix::play {

namespace {

constexpr uint64_t HistoryMask = sim::HistoryCapacity - 1;

#if defined(__SSE2__)

// A played point is its cycle and, in its upper 8 bytes, span 0, the code, the DAC and kind
// Played (0): `code | dac << 16`, shifted up 32 bits. Both halves are written whole.
static_assert(sizeof(sim::Point) == 16 && offsetof(sim::Point, span) == 8 &&
              offsetof(sim::Point, value) == 12 && offsetof(sim::Point, dac) == 14 &&
              offsetof(sim::Point, kind) == 15 && static_cast<int>(sim::PointKind::Played) == 0);

// The word's DAC and code as `code | dac << 16`, or false for a word that names no DAC.
inline bool Decode(uint32_t word, uint32_t &dacAndCode)
{
    const board::FifoTarget target = board::UnpackFifoWord(word);
    if (target.dac < 0)
        return false;
    dacAndCode = target.code | static_cast<uint32_t>(target.dac) << 16;
    return true;
}

inline void Store(sim::Point *history, uint64_t seq, int64_t cycle, uint32_t dacAndCode)
{
    auto *const at = reinterpret_cast<unsigned char *>(&history[seq & HistoryMask]);
    const uint64_t high = uint64_t{dacAndCode} << 32;
    std::memcpy(at, &cycle, sizeof cycle);
    std::memcpy(at + 8, &high, sizeof high);
}

// Words [first, first + count) of the play, one at a time; the DACs they set join `dacs`.
uint64_t PlayWords(const Points &p, uint64_t first, uint64_t count, uint64_t next, uint32_t &dacs)
{
    uint64_t index = (p.index + first) % p.capacity;
    uint32_t inPoint = static_cast<uint32_t>(first % p.pointSize);
    int64_t cycle = p.lastTickCycle + static_cast<int64_t>(first / p.pointSize + 1) * p.divider;
    for (uint64_t k = 0; k < count; ++k) {
        const uint32_t word = p.fifo[index];
        if (++index == p.capacity)
            index = 0;
        uint32_t dacAndCode = 0;
        if (Decode(word, dacAndCode)) {
            Store(p.history, next++, cycle, dacAndCode);
            dacs |= 1u << (dacAndCode >> 16);
        }
        if (++inPoint == p.pointSize) {
            inPoint = 0;
            cycle += p.divider;
        }
    }
    return next;
}

// Each DAC in `dacs` takes the last code the play's `words` words gave it: read from the end,
// so that a stream whose every point sets its DACs reads one point.
void SetCodes(const Points &p, uint64_t words, uint32_t dacs, uint16_t (&codes)[board::DacCount])
{
    uint32_t found = 0;
    uint64_t index = (p.index + words) % p.capacity; // one past the last word
    for (uint64_t k = 0; k < words && found != dacs; ++k) {
        index = index == 0 ? p.capacity - 1 : index - 1;
        uint32_t dacAndCode = 0;
        if (!Decode(p.fifo[index], dacAndCode))
            continue;
        const uint32_t bit = 1u << (dacAndCode >> 16);
        if ((found & bit) == 0) {
            codes[dacAndCode >> 16] = static_cast<uint16_t>(dacAndCode);
            found |= bit;
        }
    }
}

// The vector decode's view of the FIFO word (board/FifoWord.h): the code and channel sit where
// `code | dac << 16` wants them, and DACs 4-7 are those whose one-hot ChipSelect has bit 2,
// which moves down to the DAC's bit 2.
constexpr int ChipShift = board::FifoChipSelectShift;
constexpr int CodeAndChannel =
    static_cast<int>(board::FifoCountsMask | (board::FifoChannelMask << board::FifoChannelShift));
constexpr int ChipBitDown = board::FifoChipSelectShift - board::FifoChannelShift;
constexpr int DacBit2 = static_cast<int>(board::ChipSelectDacs4To7 << board::FifoChannelShift);
static_assert(board::FifoChannelShift == 16 && board::FifoCountsMask == 0xFFFF &&
              board::FifoChannelMask == 3 && board::ChipSelectDacs0To3 == 2 &&
              board::ChipSelectDacs4To7 == 4 && board::DacsPerChip == 4);

// Four words of a block: decoded and stored as four points (the cycles of words 0-1 and 2-3
// given), and their DACs' bits joined to `dacBits`; false, with nothing written, when a word
// names no DAC.
inline bool PlayFour(const uint32_t *words, sim::Point *to, __m128i cycles01, __m128i cycles23,
                     __m128i &dacBits)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(words));
    const __m128i chip =
        _mm_and_si128(_mm_srli_epi32(v, ChipShift), _mm_set1_epi32(board::FifoChipSelectMask));
    const __m128i named =
        _mm_or_si128(_mm_cmpeq_epi32(chip, _mm_set1_epi32(board::ChipSelectDacs0To3)),
                     _mm_cmpeq_epi32(chip, _mm_set1_epi32(board::ChipSelectDacs4To7)));
    if (_mm_movemask_epi8(named) != 0xFFFF) [[unlikely]]
        return false;
    const __m128i packed =
        _mm_or_si128(_mm_and_si128(v, _mm_set1_epi32(CodeAndChannel)),
                     _mm_and_si128(_mm_srli_epi32(v, ChipBitDown), _mm_set1_epi32(DacBit2)));
    // 1 << dac: the float 2^dac, made from its exponent.
    const __m128i exponent = _mm_slli_epi32(_mm_srli_epi32(packed, 16), 23);
    dacBits = _mm_or_si128(dacBits, _mm_cvttps_epi32(_mm_castsi128_ps(
                                        _mm_add_epi32(exponent, _mm_set1_epi32(127 << 23)))));
    const __m128i high01 = _mm_unpacklo_epi32(_mm_setzero_si128(), packed);
    const __m128i high23 = _mm_unpackhi_epi32(_mm_setzero_si128(), packed);
    auto *const at = reinterpret_cast<__m128i *>(to);
    _mm_storeu_si128(at, _mm_unpacklo_epi64(cycles01, high01));
    _mm_storeu_si128(at + 1, _mm_unpackhi_epi64(cycles01, high01));
    _mm_storeu_si128(at + 2, _mm_unpacklo_epi64(cycles23, high23));
    _mm_storeu_si128(at + 3, _mm_unpackhi_epi64(cycles23, high23));
    return true;
}

// Blocks of eight words, for point sizes that divide 8 (a block starts a point): a block whose
// words all name a DAC, and that wraps neither ring, is decoded and stored in a few vector
// steps; any other block, and the last words, go one at a time.
uint64_t PlayByBlock(const Points &p, uint64_t words, uint64_t next, uint32_t &dacs)
{
    // Word j of a block plays j / size ticks after the block's first word.
    const uint32_t size = p.pointSize;
    auto offsets = [&](uint32_t j) {
        return _mm_set_epi64x(int64_t{(j + 1) / size} * p.divider, int64_t{j / size} * p.divider);
    };
    const __m128i offsets01 = offsets(0), offsets23 = offsets(2), offsets45 = offsets(4),
                  offsets67 = offsets(6);
    const int64_t stride = int64_t{8 / size} * p.divider;
    __m128i dacBits = _mm_setzero_si128();

    uint64_t index = p.index;
    int64_t cycle = p.lastTickCycle + p.divider; // the block's first word's
    const uint64_t blocks = words / 8;
    for (uint64_t b = 0; b < blocks; ++b, cycle += stride) {
        const uint64_t slot = next & HistoryMask;
        uint64_t played = 0; // words of the block played here
        if (p.capacity - index >= 8 && slot <= sim::HistoryCapacity - 8) [[likely]] {
            const __m128i cycles = _mm_set1_epi64x(cycle);
            const uint32_t *const from = p.fifo + index;
            sim::Point *const to = p.history + slot;
            if (PlayFour(from, to, _mm_add_epi64(cycles, offsets01),
                         _mm_add_epi64(cycles, offsets23), dacBits)) {
                played = 4;
                if (PlayFour(from + 4, to + 4, _mm_add_epi64(cycles, offsets45),
                             _mm_add_epi64(cycles, offsets67), dacBits))
                    played = 8;
            }
        }
        next += played;
        if (played < 8) // a block that wraps a ring, or a word that names no DAC
            next = PlayWords(p, b * 8 + played, 8 - played, next, dacs);
        index += 8;
        if (index >= p.capacity)
            index %= p.capacity;
    }
    alignas(16) uint32_t bits[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(bits), dacBits);
    for (const uint32_t bit : bits)
        dacs |= bit;
    return PlayWords(p, blocks * 8, words - blocks * 8, next, dacs);
}

#endif

} // namespace

uint64_t PlayPoints(const Points &p, uint64_t ticks, uint16_t (&codes)[board::DacCount])
{
#if defined(__SSE2__)
    if (ticks > 0 && 8 % p.pointSize == 0) {
        const uint64_t words = ticks * p.pointSize;
        uint32_t dacs = 0;
        const uint64_t next = PlayByBlock(p, words, p.next, dacs);
        SetCodes(p, words, dacs, codes);
        return next;
    }
#endif
    return PlayPointsByWord(p, ticks, codes);
}

uint64_t PlayPointsByWord(const Points &p, uint64_t ticks, uint16_t (&codes)[board::DacCount])
{
    uint64_t index = p.index;
    uint64_t next = p.next;
    int64_t cycle = p.lastTickCycle;
    for (uint64_t tick = 0; tick < ticks; ++tick) {
        cycle += p.divider;
        for (uint32_t w = 0; w < p.pointSize; ++w) {
            const board::FifoTarget target = board::UnpackFifoWord(p.fifo[index]);
            if (++index == p.capacity)
                index = 0;
            if (target.dac < 0)
                continue;
            codes[target.dac] = target.code;
            p.history[next++ & HistoryMask] = {
                cycle, 0, target.code, static_cast<uint8_t>(target.dac), sim::PointKind::Played};
        }
    }
    return next;
}

} // namespace vorlix::play
