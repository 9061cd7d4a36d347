// The counts-box parser on any bytes: never a crash, and a text it accepts is one to eight
// significant hexadecimal digits whose low 16 bits are the code it gives.
#include "levelset/Conversions.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const auto code = levelset::ParseCounts(text);
    if (!code)
        return 0;

    if (text.isEmpty())
        abort();
    uint64_t value = 0;
    int significant = 0;
    for (const QChar c : text) {
        const int digit = c.isDigit() && c.unicode() < 0x80            ? c.unicode() - '0'
                          : (c.unicode() >= 'a' && c.unicode() <= 'f') ? c.unicode() - 'a' + 10
                          : (c.unicode() >= 'A' && c.unicode() <= 'F') ? c.unicode() - 'A' + 10
                                                                       : -1;
        if (digit < 0)
            abort(); // accepted a character that is not a hexadecimal digit
        if (significant > 0 || digit != 0)
            ++significant;
        value = (value << 4) | static_cast<uint64_t>(digit);
        if (significant > 8)
            abort(); // accepted more than 32 bits
    }
    if (*code != (value & 0xFFFF))
        abort();
    return 0;
}
