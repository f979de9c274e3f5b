// SPDX-License-Identifier: MIT
#include "vt310_facts.h"

#include "VT310.h"

#include <algorithm>
#include <limits>

namespace vt310facts {

// The EPC bound is the length byte's range, and an inventory's buffer is the room for 64
// records of the longest EPC: the bounds here and the interface's buffer size agree.
static_assert(kMaxEpcArgumentBytes == std::numeric_limits<unsigned char>::max());
static_assert(VT310_INVENTORY_BUFFER_BYTES == 64 * (1 + kMaxEpcArgumentBytes));

bool epcArgumentUsable(int epcLength, const unsigned char* epc)
{
    return epcLength >= 0 && epcLength <= kMaxEpcArgumentBytes && (epcLength == 0 || epc != nullptr);
}

bool dataArgumentUsable(int byteCount, const unsigned char* data)
{
    return byteCount >= 0 && byteCount <= kMaxDataArgumentBytes && (byteCount == 0 || data != nullptr);
}

std::vector<InventoryRecord> inventoryRecords(int count, const unsigned char* buffer, int bufferBytes)
{
    std::vector<InventoryRecord> records;
    if (buffer == nullptr)
        return records;
    // Every record takes at least its length byte, which bounds what a count may add.
    records.reserve(static_cast<size_t>(std::max(0, std::min(count, bufferBytes))));
    int end = 0;
    for (int tag = 0; tag < count && end < bufferBytes; ++tag) {
        const int length = buffer[end];
        if (end + 1 + length > bufferBytes)
            break;
        records.push_back({end + 1, length});
        end += 1 + length;
    }
    return records;
}

}  // namespace vt310facts
