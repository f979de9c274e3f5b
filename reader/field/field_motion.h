// SPDX-License-Identifier: MIT
// How a field moves from one inventory to the next: the inventories a tag is in, the
// chance that it answers one, the order in which the reader hears the tags, and the calls
// a forced failure goes to. Every draw is made from the field's seed and what it is drawn
// for (which inventory, which tag, which place), never from the draws before it: the same
// file and the same calls give the same inventories on every run, on every architecture.
#ifndef VT310_FIELD_FIELD_MOTION_H
#define VT310_FIELD_FIELD_MOTION_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vt310field {

// Counts from 1 (of inventories, of an operation's calls) as a field file spells them:
// single counts and ranges, comma-separated, a range with no end running on for ever
// ("1-3,6-"). An empty text holds no count.
class Counts {
public:
    // Beyond any count a run reaches; a file's number past it is refused.
    static constexpr std::uint64_t kMaxCount = 1'000'000'000'000'000'000ull;

    // The counts `text` spells, or none, with what is wrong with it in `why`.
    static std::optional<Counts> parse(std::string_view text, std::string& why);

    bool contains(std::uint64_t count) const;
    // The text the file spelled, which a save writes again.
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_ranges;  // first and last, both held
};

// The order in which an inventory lists the tags that answer it: the field file's, or
// one drawn for each inventory, as a reader's anti-collision hears them.
enum class TagOrder { File, Shuffled };

// The names a field file gives the orders, in TagOrder's order.
inline constexpr std::string_view kTagOrderNames[] = {"file", "shuffled"};

// Whether the tag at `tagIndex`, in the field at inventory `inventory`, answers it, at
// `readRate` (0: never, 1: always).
bool answersInventory(double readRate, std::int64_t seed, std::uint64_t inventory, std::size_t tagIndex);

// `listed` in the order drawn for inventory `inventory`.
void shuffleForInventory(std::vector<std::size_t>& listed, std::int64_t seed, std::uint64_t inventory);

}  // namespace vt310field

#endif
