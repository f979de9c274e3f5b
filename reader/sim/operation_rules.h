// SPDX-License-Identifier: MIT
// What the simulated reader does with each operation before it runs: whether it needs
// the reader open, how it claims the reader, and whether it lets go of it. One row per
// operation of the common table (operations.h); the library's call path takes them from
// here, and the failure a field file injects into it from the field layer's keys
// (inject_keys.h).
#ifndef VT310_SIM_OPERATION_RULES_H
#define VT310_SIM_OPERATION_RULES_H

#include "operations.h"

#include <iterator>
#include <string_view>

namespace vt310sim {

// How an operation takes hold of the reader before it runs.
enum class Claim {
    None,          // uses the hold of an earlier open or of the scan in progress
    UntilRelease,  // claims the reader unless this process has it open; held while open
    ForTheCall,    // claims it unless open, for this call only; busy while a scan runs
};

struct OperationRules {
    vt310common::Operation operation;
    bool needsOpenReader;        // fails as not open unless the reader is held
    Claim claim;
    bool releasesReader;         // lets go of the open reader, whatever its result
};

inline constexpr OperationRules kOperationRules[] = {
    {vt310common::Operation::Open, false, Claim::UntilRelease, false},
    {vt310common::Operation::Release, true, Claim::None, true},
    {vt310common::Operation::Inventory, true, Claim::None, false},
    {vt310common::Operation::Read, true, Claim::None, false},
    {vt310common::Operation::Write, true, Claim::None, false},
    {vt310common::Operation::WriteEpc, true, Claim::None, false},
    {vt310common::Operation::Buzzer, true, Claim::None, false},
    {vt310common::Operation::Scan, false, Claim::ForTheCall, false},
};
static_assert(std::size(kOperationRules) == std::size(vt310common::kOperations), "one row for each operation");

constexpr const OperationRules& operationRules(vt310common::Operation operation)
{
    return vt310common::rowOf(kOperationRules, operation);
}

}  // namespace vt310sim

#endif
