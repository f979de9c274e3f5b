// SPDX-License-Identifier: MIT
// The simulated reader's operations: one row per member of class VT310. The library's
// call path, the field file's "inject" keys and the tests that read a trace all take
// the names from this one table.
#ifndef VT310_SIM_OPERATIONS_H
#define VT310_SIM_OPERATIONS_H

#include <string_view>

namespace vt310sim {

enum class Operation { Open, Release, Inventory, Read, Write, WriteEpc, Buzzer, Scan };

// How an operation takes hold of the reader before it runs.
enum class Claim {
    None,          // uses the hold of an earlier open or of the scan in progress
    UntilRelease,  // claims the reader unless this process has it open; held while open
    ForTheCall,    // claims it unless open, for this call only; busy while a scan runs
};

struct OperationInfo {
    Operation operation;
    std::string_view traceName;  // the member of class VT310, which starts the call's trace line
    std::string_view injectKey;  // the key under "inject" in a field file
    bool needsOpenReader;        // fails as not open unless the reader is held
    Claim claim;
    bool releasesReader;         // lets go of the open reader, whatever its result
    bool successIsPositive;      // succeeds with a result above 0, not with 0
};

inline constexpr OperationInfo kOperations[] = {
    {Operation::Open, "VT_USBHIDInitial", "open", false, Claim::UntilRelease, false, true},
    {Operation::Release, "VT_USBHIDFree", "release", true, Claim::None, true, false},
    {Operation::Inventory, "VT_G2_Inventory", "inventory", true, Claim::None, false, false},
    {Operation::Read, "VT_G2_Read", "read", true, Claim::None, false, false},
    {Operation::Write, "VT_G2_Write", "write", true, Claim::None, false, false},
    {Operation::WriteEpc, "VT_G2_WriteEPC", "writeEpc", true, Claim::None, false, false},
    {Operation::Buzzer, "VT_Buzzer", "buzzer", true, Claim::None, false, false},
    {Operation::Scan, "VT_SCANReader", "scan", false, Claim::ForTheCall, false, false},
};


constexpr const OperationInfo& operationInfo(Operation operation)
{
    for (const OperationInfo& info : kOperations)
        if (info.operation == operation)
            return info;
    return kOperations[0];  // not reached: every operation has its row
}

// The row of the call a trace line records; nullptr for any other line, such as
// "callback(N)".
constexpr const OperationInfo* operationOfTraceLine(std::string_view line)
{
    for (const OperationInfo& info : kOperations)
        if (line.size() > info.traceName.size() && line.substr(0, info.traceName.size()) == info.traceName
            && line[info.traceName.size()] == '(')
            return &info;
    return nullptr;
}

}  // namespace vt310sim

#endif
