// SPDX-License-Identifier: MIT
// The shape of each call's trace line: one row per operation (vt310common::kOperations),
// in its order, with the call's arguments in the library's order and the kind of each,
// and the outputs the line ends with. The writer builds a call's line from its row, the
// parser checks a line against it, and the cut-line check checks a line's beginning
// against it (line_walk.h), so that the three cannot read different grammars. An
// operation added without its row, or a row out of place, does not compile.
#ifndef VT310_TRACE_CALL_SHAPES_H
#define VT310_TRACE_CALL_SHAPES_H

#include "operations.h"

#include <cstddef>
#include <iterator>
#include <string_view>

namespace vt310trace {

enum class FieldKind {
    Number,        // a 32-bit signed integer: ["-"] 1*10DIGIT
    Flag,          // "true" or "false"
    HexBytes,      // hex digits, two a byte; none for no bytes
    Password,      // an access password: "0", or "********" for any other
    CallbackWord,  // "callback", where the scan's callback goes
};

struct Field {
    std::string_view name;  // an output's key; for an argument, what it holds
    FieldKind kind;
};

inline constexpr std::size_t kMostArguments = 8;
inline constexpr std::size_t kMostOutputs = 3;

struct CallShape {
    vt310common::Operation operation;
    std::size_t argumentCount;
    Field arguments[kMostArguments];
    std::size_t outputCount;  // written only for a call that succeeded and has them
    Field outputs[kMostOutputs];
};

namespace shape_fields {
inline constexpr Field kNumber{"number", FieldKind::Number};
inline constexpr Field kFlag{"flag", FieldKind::Flag};
inline constexpr Field kEpc{"EPC", FieldKind::HexBytes};
inline constexpr Field kData{"data", FieldKind::HexBytes};
inline constexpr Field kPassword{"access password", FieldKind::Password};
inline constexpr Field kCallback{"callback", FieldKind::CallbackWord};
}  // namespace shape_fields

inline constexpr CallShape kCallShapes[] = {
    {vt310common::Operation::Open, 0, {}, 0, {}},
    {vt310common::Operation::Release, 0, {}, 0, {}},
    // antenna, flag, and the two numbers the library takes
    {vt310common::Operation::Inventory,
     4,
     {shape_fields::kNumber, shape_fields::kFlag, shape_fields::kNumber, shape_fields::kNumber},
     3,
     {{"count", FieldKind::Number}, {"second", FieldKind::Number}, {"buffer", FieldKind::HexBytes}}},
    // antenna, EPC length, EPC, bank, start, byte count, access password
    {vt310common::Operation::Read,
     7,
     {shape_fields::kNumber, shape_fields::kNumber, shape_fields::kEpc, shape_fields::kNumber,
      shape_fields::kNumber, shape_fields::kNumber, shape_fields::kPassword},
     2,
     {{"length", FieldKind::Number}, {"data", FieldKind::HexBytes}}},
    // antenna, EPC length, EPC, bank, start, access password, byte count, data
    {vt310common::Operation::Write,
     8,
     {shape_fields::kNumber, shape_fields::kNumber, shape_fields::kEpc, shape_fields::kNumber,
      shape_fields::kNumber, shape_fields::kPassword, shape_fields::kNumber, shape_fields::kData},
     0,
     {}},
    // antenna, EPC length, new EPC, access password
    {vt310common::Operation::WriteEpc,
     4,
     {shape_fields::kNumber, shape_fields::kNumber, shape_fields::kEpc, shape_fields::kPassword},
     0,
     {}},
    {vt310common::Operation::Buzzer,
     4,
     {shape_fields::kNumber, shape_fields::kNumber, shape_fields::kNumber, shape_fields::kNumber},
     0,
     {}},
    {vt310common::Operation::Scan, 1, {shape_fields::kCallback}, 0, {}},
};

// Each row stands where its operation stands in kOperations.
constexpr bool rowsFollowTheOperations()
{
    if (std::size(kCallShapes) != std::size(vt310common::kOperations))
        return false;
    for (std::size_t i = 0; i < std::size(vt310common::kOperations); ++i)
        if (kCallShapes[i].operation != vt310common::kOperations[i].operation)
            return false;
    return true;
}

static_assert(std::size(kCallShapes) == std::size(vt310common::kOperations),
              "every operation has its call shape, and only those");
static_assert(rowsFollowTheOperations(), "the call shapes follow the order of vt310common::kOperations");

constexpr const CallShape& callShape(vt310common::Operation operation)
{
    return vt310common::rowOf(kCallShapes, operation);
}

// What a callback line begins with: "callback(" N ")", the reader's identifier.
inline constexpr std::string_view kCallbackLineStart = "callback(";

}  // namespace vt310trace

#endif
