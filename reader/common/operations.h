// SPDX-License-Identifier: MIT
// The reader's operations: one row per member of class VT310, with the facts of the
// interface every part of ours shares: the member's name, as the trace writes it, and
// whether the call succeeds with a positive result. A layer's own facts of each
// operation are its own tables, one row an operation: the field file's "inject" key
// (reader/field/inject_keys.h), the simulator's claim of the reader
// (reader/sim/operation_rules.h).
#ifndef VT310_COMMON_OPERATIONS_H
#define VT310_COMMON_OPERATIONS_H

#include <cstddef>
#include <string_view>

namespace vt310common {

enum class Operation { Open, Release, Inventory, Read, Write, WriteEpc, Buzzer, Scan };

struct OperationInfo {
    Operation operation;
    std::string_view traceName;  // the member of class VT310, which starts the call's trace line
    bool successIsPositive;      // succeeds with a result above 0, not with 0
};

inline constexpr OperationInfo kOperations[] = {
    {Operation::Open, "VT_USBHIDInitial", true},
    {Operation::Release, "VT_USBHIDFree", false},
    {Operation::Inventory, "VT_G2_Inventory", false},
    {Operation::Read, "VT_G2_Read", false},
    {Operation::Write, "VT_G2_Write", false},
    {Operation::WriteEpc, "VT_G2_WriteEPC", false},
    {Operation::Buzzer, "VT_Buzzer", false},
    {Operation::Scan, "VT_SCANReader", false},
};

// The row of `operation` in a table with one row per operation, such as kOperations.
template <typename Row, std::size_t rows>
constexpr const Row& rowOf(const Row (&table)[rows], Operation operation)
{
    for (const Row& row : table)
        if (row.operation == operation)
            return row;
    return table[0];  // not reached: every operation has its row
}

constexpr const OperationInfo& operationInfo(Operation operation)
{
    return rowOf(kOperations, operation);
}

}  // namespace vt310common

#endif
