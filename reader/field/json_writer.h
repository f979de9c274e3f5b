// SPDX-License-Identifier: MIT
// The field file's JSON as it is written, key by key, in the layout every field file has
// been saved in (keys in order, four spaces a level, an empty array or object opened on
// one line and closed on the next), so that a file saved before saves to the same bytes.
#ifndef VT310_FIELD_JSON_WRITER_H
#define VT310_FIELD_JSON_WRITER_H

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vt310field {

// The indented layout; the compact one is this with the blanks left out (no string a
// field file holds has a blank in it: keys, hex and lock names).
class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : m_out(out) {}

    void openObject() { open('{'); }
    void closeObject() { close('}'); }
    void openArray() { open('['); }
    void closeArray() { close(']'); }
    // A member's key; its value follows.
    void key(std::string_view name)
    {
        item();
        m_out += '"';
        m_out += name;
        m_out += "\": ";
        m_keyed = true;
    }
    void number(long long value)
    {
        item();
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        m_out.append(digits, end);
    }
    // The shortest text that reads back as `value`.
    void decimal(double value)
    {
        item();
        char digits[32];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        m_out.append(digits, end);
    }
    void boolean(bool value)
    {
        item();
        m_out += value ? "true" : "false";
    }
    void string(std::string_view text)
    {
        item();
        m_out += '"';
        m_out += text;
        m_out += '"';
    }
    void hex(const std::uint8_t* bytes, std::size_t size)
    {
        static const char digits[] = "0123456789ABCDEF";
        item();
        m_out += '"';
        const std::size_t at = m_out.size();
        m_out.resize(at + 2 * size);
        for (std::size_t i = 0; i < size; ++i) {
            m_out[at + 2 * i] = digits[bytes[i] >> 4];
            m_out[at + 2 * i + 1] = digits[bytes[i] & 15];
        }
        m_out += '"';
    }
    void hex(const std::vector<std::uint8_t>& bytes) { hex(bytes.data(), bytes.size()); }
    void password(std::uint32_t value)
    {
        const std::uint8_t bytes[] = {std::uint8_t(value >> 24), std::uint8_t(value >> 16), std::uint8_t(value >> 8),
                                      std::uint8_t(value)};
        hex(bytes, 4);
    }
    void word(std::uint16_t value)
    {
        const std::uint8_t bytes[] = {std::uint8_t(value >> 8), std::uint8_t(value)};
        hex(bytes, 2);
    }

private:
    // Before a value: after a key, nothing; else the comma after the one before and the
    // new line and indent of this one.
    void item()
    {
        if (m_keyed) {
            m_keyed = false;
            return;
        }
        if (m_depth == 0)
            return;
        if (!m_first)
            m_out += ',';
        m_first = false;
        m_out += '\n';
        m_out.append(std::size_t{4} * static_cast<std::size_t>(m_depth), ' ');
    }
    void open(char bracket)
    {
        item();
        m_out += bracket;
        ++m_depth;
        m_first = true;
    }
    void close(char bracket)
    {
        --m_depth;
        m_out += '\n';
        m_out.append(std::size_t{4} * static_cast<std::size_t>(m_depth), ' ');
        m_out += bracket;
        m_first = false;
    }

    std::string& m_out;
    int m_depth = 0;
    bool m_first = true;
    bool m_keyed = false;
};

}  // namespace vt310field

#endif
