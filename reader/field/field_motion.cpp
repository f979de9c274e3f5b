// SPDX-License-Identifier: MIT
#include "field_motion.h"

#include <charconv>
#include <cstdint>
#include <limits>

namespace vt310field {

namespace {

// SplitMix64's output step: every bit of the input moves every bit of the output.
std::uint64_t mix(std::uint64_t z)
{
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// What a draw is for, so that two kinds of draw for the same inventory are apart.
enum class DrawFor : std::uint64_t { Answer = 1, Place = 2 };

// One draw, from the seed and what it is for alone.
std::uint64_t draw(std::int64_t seed, DrawFor what, std::uint64_t inventory, std::uint64_t item)
{
    return mix(mix(mix(static_cast<std::uint64_t>(seed) ^ static_cast<std::uint64_t>(what)) ^ inventory) ^ item);
}

// A count of the text at `at`, moved past it.
bool countAt(std::string_view text, std::size_t& at, std::uint64_t& count, std::string& why)
{
    const char* begin = text.data() + at;
    const char* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(begin, end, count);
    if (ptr == begin) {
        why = "character " + std::to_string(at + 1) + " is not a digit";
        return false;
    }
    if (error == std::errc::result_out_of_range || count > Counts::kMaxCount) {
        why = "the count at character " + std::to_string(at + 1) + " is too large";
        return false;
    }
    if (count == 0) {
        why = "counts start at 1 (character " + std::to_string(at + 1) + ")";
        return false;
    }
    at = static_cast<std::size_t>(ptr - text.data());
    return true;
}

}  // namespace

std::optional<Counts> Counts::parse(std::string_view text, std::string& why)
{
    Counts counts;
    counts.m_text = std::string(text);
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t begun = at;
        std::uint64_t first = 0;
        if (!countAt(text, at, first, why))
            return std::nullopt;
        std::uint64_t last = first;
        if (at < text.size() && text[at] == '-') {
            ++at;
            if (at == text.size() || text[at] == ',')
                last = std::numeric_limits<std::uint64_t>::max();
            else if (!countAt(text, at, last, why))
                return std::nullopt;
            else if (last < first) {
                why = "the range at character " + std::to_string(begun + 1) + " ends before it starts";
                return std::nullopt;
            }
        }
        counts.m_ranges.emplace_back(first, last);
        if (at == text.size())
            break;
        if (text[at] != ',' || at + 1 == text.size()) {
            why = "character " + std::to_string(at + 1) + (text[at] != ',' ? " is not ',' or '-'" : " ends the text with ','");
            return std::nullopt;
        }
        ++at;
    }
    return counts;
}

bool Counts::contains(std::uint64_t count) const
{
    for (const auto& [first, last] : m_ranges)
        if (count >= first && count <= last)
            return true;
    return false;
}

bool answersInventory(double readRate, std::int64_t seed, std::uint64_t inventory, std::size_t tagIndex)
{
    // The draw's top 53 bits, a number in [0, 1): a rate of 1 always answers, 0 never.
    const double drawn = static_cast<double>(draw(seed, DrawFor::Answer, inventory, tagIndex) >> 11) * 0x1p-53;
    return drawn < readRate;
}

void shuffleForInventory(std::vector<std::size_t>& listed, std::int64_t seed, std::uint64_t inventory)
{
    // Fisher-Yates, each place's draw its own.
    for (std::size_t place = listed.size(); place > 1; --place) {
        const std::uint64_t other = draw(seed, DrawFor::Place, inventory, place - 1) % place;
        std::swap(listed[place - 1], listed[static_cast<std::size_t>(other)]);
    }
}

}  // namespace vt310field
