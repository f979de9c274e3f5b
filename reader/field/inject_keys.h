// SPDX-License-Identifier: MIT
// The keys under "inject" in a field file: one row per operation of the common table
// (operations.h), each naming the operation a forced failure goes to. The field file
// reads and checks them, the simulator looks its forced results up by them, and the
// tests name their rows after them.
#ifndef VT310_FIELD_INJECT_KEYS_H
#define VT310_FIELD_INJECT_KEYS_H

#include "operations.h"

#include <iterator>
#include <string_view>

namespace vt310field {

struct InjectKey {
    vt310common::Operation operation;
    std::string_view key;  // the key under "inject" in a field file
};

inline constexpr InjectKey kInjectKeys[] = {
    {vt310common::Operation::Open, "open"},
    {vt310common::Operation::Release, "release"},
    {vt310common::Operation::Inventory, "inventory"},
    {vt310common::Operation::Read, "read"},
    {vt310common::Operation::Write, "write"},
    {vt310common::Operation::WriteEpc, "writeEpc"},
    {vt310common::Operation::Buzzer, "buzzer"},
    {vt310common::Operation::Scan, "scan"},
};
static_assert(std::size(kInjectKeys) == std::size(vt310common::kOperations), "one key for each operation");

constexpr std::string_view injectKeyOf(vt310common::Operation operation)
{
    return vt310common::rowOf(kInjectKeys, operation).key;
}

}  // namespace vt310field

#endif
