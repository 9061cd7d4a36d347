// A small JSON writer for the control API's texts (a board's status, a traced call) and
// vorlix-sim: objects and arrays written in order, strings escaped to ASCII, numbers as
// shortest round-trip text, NaN and infinities as null.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::json {

// `text` (UTF-8) as a JSON string, quotes included; other than ASCII as \u escapes, so that
// the output reads the same in every locale.
inline std::string Quote(std::string_view text)
{
    std::string out = "\"";
    auto hex4 = [&out](uint32_t u) {
        static constexpr char digits[] = "0123456789abcdef";
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
            out += digits[(u >> shift) & 0xF];
    };
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c == '\n') {
            out += "\\n";
            ++i;
        } else if (c == '\t') {
            out += "\\t";
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            hex4(c);
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            // A UTF-8 sequence; a byte that starts none stands for U+FFFD.
            const size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            uint32_t u = n == 4 ? c & 0x07u : n == 3 ? c & 0x0Fu : c & 0x1Fu;
            bool sound = n > 1 && i + n <= text.size();
            for (size_t k = 1; sound && k < n; ++k) {
                const auto b = static_cast<unsigned char>(text[i + k]);
                sound = (b & 0xC0) == 0x80;
                u = u << 6 | (b & 0x3Fu);
            }
            if (!sound || u > 0x10FFFF) {
                hex4(0xFFFD);
                ++i;
                continue;
            }
            if (u >= 0x10000) {
                u -= 0x10000;
                hex4(0xD800 + (u >> 10));
                hex4(0xDC00 + (u & 0x3FF));
            } else {
                hex4(u);
            }
            i += n;
        }
    }
    return out + "\"";
}

inline std::string Number(double v)
{
    if (!std::isfinite(v))
        return "null";
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    return std::string(text, end);
}

// An object or array built member by member; commas come by themselves.
class Writer {
public:
    Writer &beginObject(std::string_view key = {}) { return open(key, '{'); }
    Writer &beginArray(std::string_view key = {}) { return open(key, '['); }
    Writer &end()
    {
        out_ += closers_.back();
        closers_.pop_back();
        first_ = false;
        return *this;
    }
    Writer &raw(std::string_view key, std::string_view text)
    {
        item(key);
        out_ += text;
        return *this;
    }
    Writer &string(std::string_view key, std::string_view text) { return raw(key, Quote(text)); }
    Writer &number(std::string_view key, uint64_t v) { return raw(key, std::to_string(v)); }
    Writer &number(std::string_view key, int64_t v) { return raw(key, std::to_string(v)); }
    Writer &number(std::string_view key, uint32_t v) { return raw(key, std::to_string(v)); }
    Writer &number(std::string_view key, int32_t v) { return raw(key, std::to_string(v)); }
    Writer &number(std::string_view key, double v) { return raw(key, Number(v)); }
    Writer &boolean(std::string_view key, bool v) { return raw(key, v ? "true" : "false"); }
    Writer &null(std::string_view key) { return raw(key, "null"); }
    const std::string &text() const { return out_; }

private:
    Writer &open(std::string_view key, char opener)
    {
        item(key);
        out_ += opener;
        closers_.push_back(opener == '{' ? '}' : ']');
        first_ = true;
        return *this;
    }
    void item(std::string_view key)
    {
        if (!first_ && !closers_.empty())
            out_ += ", ";
        first_ = false;
        if (!key.empty()) {
            out_ += Quote(key);
            out_ += ": ";
        }
    }

    std::string out_;
    std::vector<char> closers_;
    bool first_ = true;
};

} // namespace vorlix::json
