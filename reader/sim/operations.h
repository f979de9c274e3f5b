// The simulated reader's operations: one row per member of class VT310. The library's
// call path, the field file's "inject" keys and the tests that read a trace all take
// the names from this one table.
#ifndef VT310_SIM_OPERATIONS_H
#define VT310_SIM_OPERATIONS_H

#include <string_view>

namespace vt310sim {

enum class Operation { Open, Release, Inventory, Read, Write, WriteEpc, Buzzer, Scan };

struct OperationInfo {
    Operation operation;
    std::string_view entry;      // the member of class VT310
    std::string_view traceName;  // a trace line of this call starts with it and '('
    std::string_view injectKey;  // the key under "inject" in a field file
    bool needsOpenReader;        // fails as not open unless the reader is held
};

inline constexpr OperationInfo kOperations[] = {
    {Operation::Open, "VT_USBHIDInitial", "VT_USBHIDInitial", "open", false},
    {Operation::Release, "VT_USBHIDFree", "VT_USBHIDFree", "release", true},
    {Operation::Inventory, "VT_G2_Inventory", "VT_G2_Inventory", "inventory", true},
    {Operation::Read, "VT_G2_Read", "VT_G2_Read", "read", true},
    {Operation::Write, "VT_G2_Write", "VT_G2_Write", "write", true},
    {Operation::WriteEpc, "VT_G2_WriteEPC", "VT_G2_WriteEPC", "writeEpc", true},
    {Operation::Buzzer, "VT_Buzzer", "VT_Buzzer", "buzzer", true},
    {Operation::Scan, "VT_SCANReader", "VT_SCANReader", "scan", false},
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
