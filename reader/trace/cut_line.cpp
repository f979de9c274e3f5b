// SPDX-License-Identifier: MIT
#include "cut_line.h"

#include "operations.h"

#include <cstdint>

namespace vt310trace {

namespace {

using vt310common::Operation;

// The arguments of each call as the trace writes them: %d a number, %b "true" or
// "false", %x hex bytes, %p a password; every other byte stands for itself.
struct CallShape {
    Operation operation;
    std::string_view arguments;
};

constexpr CallShape kCallShapes[] = {
    {Operation::Open, "()"},
    {Operation::Release, "()"},
    {Operation::Inventory, "(%d, %b, %d, %d)"},
    {Operation::Read, "(%d, %d, %x, %d, %d, %d, %p)"},
    {Operation::Write, "(%d, %d, %x, %d, %d, %p, %d, %x)"},
    {Operation::WriteEpc, "(%d, %d, %x, %p)"},
    {Operation::Buzzer, "(%d, %d, %d, %d)"},
    {Operation::Scan, "(callback)"},
};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool isCauseByte(char c)
{
    return (c >= 'A' && c <= 'Z') || c == '_';
}

// Walks a text through the parts of one line shape. Once the text has ended, every
// later part is taken as what the missing bytes would have held; once a byte is out of
// place, the text is no beginning of that shape.
class Walk {
public:
    explicit Walk(std::string_view text) : m_text(text) {}

    // The text is the beginning of the shape walked so far and nothing follows it.
    bool begins() const { return !m_wrong && (m_ended || m_at == m_text.size()); }
    bool going() const { return !m_wrong && !m_ended; }

    // Whether the text ends here; it then ends inside the shape.
    bool endsHere()
    {
        if (going() && m_at == m_text.size())
            m_ended = true;
        return !going();
    }

    char next() const { return m_text[m_at]; }

    void literal(std::string_view bytes)
    {
        for (const char c : bytes) {
            if (endsHere())
                return;
            if (next() != c)
                return outOfPlace();
            ++m_at;
        }
    }

    // ["-"] 1*10DIGIT, within a 32-bit signed integer.
    void number()
    {
        if (endsHere())
            return;
        std::uint64_t limit = 2147483647;
        if (next() == '-') {
            limit = 2147483648;
            ++m_at;
        }
        std::uint64_t value = 0;
        int digits = 0;
        while (m_at < m_text.size() && isDigit(next())) {
            value = value * 10 + static_cast<std::uint64_t>(next() - '0');
            if (++digits > 10 || value > limit)
                return outOfPlace();
            ++m_at;
        }
        if (endsHere())
            return;
        if (digits == 0)
            outOfPlace();
    }

    // Hex digits, two a byte: an odd count only where the text ends.
    void hexBytes()
    {
        std::size_t digits = 0;
        while (m_at < m_text.size() && isHexDigit(next())) {
            ++digits;
            ++m_at;
        }
        if (endsHere())
            return;
        if (digits % 2 != 0)
            outOfPlace();
    }

    // One of two words, told apart by their first byte.
    void either(std::string_view first, std::string_view second)
    {
        if (endsHere())
            return;
        literal(next() == second[0] ? second : first);
    }

    // A cause word: "injected", or capitals and underscores.
    void cause()
    {
        if (endsHere())
            return;
        if (next() == 'i')
            return literal("injected");
        while (m_at < m_text.size() && isCauseByte(next()))
            ++m_at;
    }

    void shape(std::string_view pattern)
    {
        for (std::size_t i = 0; i < pattern.size() && going(); ++i) {
            if (pattern[i] != '%' || i + 1 == pattern.size()) {
                literal(pattern.substr(i, 1));
                continue;
            }
            switch (pattern[++i]) {
            case 'd': number(); break;
            case 'b': either("true", "false"); break;
            case 'x': hexBytes(); break;
            case 'p': either("0", "********"); break;
            default: outOfPlace(); break;
            }
        }
    }

    // Nothing may follow a whole line.
    void end()
    {
        if (going() && m_at != m_text.size())
            outOfPlace();
    }

    void outOfPlace() { m_wrong = true; }

private:

    std::string_view m_text;
    std::size_t m_at = 0;
    bool m_ended = false;
    bool m_wrong = false;
};

// " -> " result [" " cause] [" " outputs], the outputs an inventory's or a read's only.
void walkResult(Walk& walk, Operation operation)
{
    const std::string_view outputs = operation == Operation::Inventory ? "count=%d second=%d buffer=%x"
                                     : operation == Operation::Read    ? "length=%d data=%x"
                                                                       : "";
    walk.literal(" -> ");
    walk.number();
    if (walk.endsHere())
        return;
    walk.literal(" ");
    if (walk.endsHere())
        return;
    if (walk.next() == 'i' || isCauseByte(walk.next())) {
        walk.cause();
        if (walk.endsHere() || outputs.empty())
            return walk.end();
        walk.literal(" ");
        if (walk.endsHere())
            return;
    }
    if (outputs.empty())
        return walk.outOfPlace();
    walk.shape(outputs);
    walk.end();
}

}  // namespace

bool beginsATraceLine(std::string_view text)
{
    if (text.empty())
        return false;
    {
        Walk callback(text);
        callback.shape("callback(%d)");
        callback.end();
        if (callback.begins())
            return true;
    }
    for (const CallShape& call : kCallShapes) {
        Walk walk(text);
        walk.literal(vt310common::operationInfo(call.operation).traceName);
        walk.shape(call.arguments);
        walkResult(walk, call.operation);
        if (walk.begins())
            return true;
    }
    return false;
}

bool isCutLine(std::string_view line)
{
    return line.size() > kCutLineEnd.size() && line.substr(line.size() - kCutLineEnd.size()) == kCutLineEnd &&
           beginsATraceLine(line.substr(0, line.size() - kCutLineEnd.size()));
}

}  // namespace vt310trace
