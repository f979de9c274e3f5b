// SPDX-License-Identifier: MIT
// The TIDs of the simulator's own: the one a tag gets when its field file gives none,
// derived from its EPC so that a field loads with the same TIDs every time. And which
// TIDs two tags may share: those that say they carry no serial number.
#ifndef VT310_FIELD_TID_H
#define VT310_FIELD_TID_H

#include "tag_model.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vt310field {

// A serialised TID of the simulator's own: allocation class 0xE2 with the XTID bit, the
// simulator's mask designer 0x1FF and model 0x001, an XTID header for a 48-bit serial
// number, and `serial` (its low 48 bits) as that number.
Bytes simulatedTid(std::uint64_t serial);

// The TID a tag of the field gets when its field file gives none: the simulator's own
// (simulatedTid), its serial number a hash of the tag's EPC as the field file holds it
// and of how many tags before it hold the same EPC. It does not depend on the other tags'
// places, and the tag keeps it when its EPC is written; a save then writes it.
Bytes derivedTid(const Bytes& epc, int sameEpcBefore);
// The same of a tag's own EPC, read in place.
Bytes derivedTidOf(const Tag& tag, int sameEpcBefore);

// For each tag, how many tags before it have the same EPC.
std::vector<int> sameEpcsBefore(const std::vector<Tag>& tags);

// Whether two chips may have this TID: it says it carries no serial number, as every chip
// of a model without one has the same TID. A TID says so when its allocation class is
// 0xE2 or 0xE3 and either its XTID bit (bit 7 of byte 1) is clear, or its XTID header
// (bytes 4-5) is there and its serialization field (the top three bits of byte 4) is 0.
// Class 0xE0 always carries a 48-bit serial number; any other class, or an XTID bit set
// in a TID too short to hold the header, says nothing sure, and is taken as unique.
bool tidMayRepeat(const Bytes& tid);

// Two tags a field file gives the same TID: `tag` has the one `sameAs`, before it, has.
struct TidClash {
    std::size_t tag;
    std::size_t sameAs;
};

// Gives each tag whose TID the file did not give (`tidGiven`, one entry a tag) its derived
// one; one that another tag of the field has already takes the next serial number free,
// so that no derived TID is another tag's. Two tags the file gives the same TID are
// refused unless it may repeat (tidMayRepeat): the first such pair, and the tags are left
// as they were.
std::optional<TidClash> giveDerivedTids(std::vector<Tag>& tags, const std::vector<bool>& tidGiven);

}  // namespace vt310field

#endif
