// SPDX-License-Identifier: MIT
// What the simulated reader does with each operation before it runs: whether it needs
// the reader open, how it claims the reader, whether it lets go of it, and the key that
// injects a failure into it from a field file. One row per operation of the base's table
// (operations.h); the library's call path, the field file and the tests take them from
// here.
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
    vt310base::Operation operation;
    std::string_view injectKey;  // the key under "inject" in a field file
    bool needsOpenReader;        // fails as not open unless the reader is held
    Claim claim;
    bool releasesReader;         // lets go of the open reader, whatever its result
};

inline constexpr OperationRules kOperationRules[] = {
    {vt310base::Operation::Open, "open", false, Claim::UntilRelease, false},
    {vt310base::Operation::Release, "release", true, Claim::None, true},
    {vt310base::Operation::Inventory, "inventory", true, Claim::None, false},
    {vt310base::Operation::Read, "read", true, Claim::None, false},
    {vt310base::Operation::Write, "write", true, Claim::None, false},
    {vt310base::Operation::WriteEpc, "writeEpc", true, Claim::None, false},
    {vt310base::Operation::Buzzer, "buzzer", true, Claim::None, false},
    {vt310base::Operation::Scan, "scan", false, Claim::ForTheCall, false},
};
static_assert(std::size(kOperationRules) == std::size(vt310base::kOperations), "one row for each operation");

constexpr const OperationRules& operationRules(vt310base::Operation operation)
{
    return vt310base::rowOf(kOperationRules, operation);
}

}  // namespace vt310sim

#endif
