// SPDX-License-Identifier: MIT
// The field the simulated reader answers from when no field file is named: two tags, as
// no reader's field is, so that the capture can tell it apart.
#include "field.h"

#include "tid.h"

namespace vt310field {

Field builtinField()
{
    Field field;
    field.tags.resize(2);
    const Bytes first = {0x30, 0x08, 0x33, 0xB2, 0xDD, 0xD9, 0x01, 0x40, 0x00, 0x00, 0x00, 0x00};
    Bytes second = first;
    second.back() = 0x01;
    field.tags[0].setEpc(first);
    for (int i = 0; i < 64; ++i)
        field.tags[0].user.push_back(static_cast<std::uint8_t>(i));
    field.tags[1].setEpc(second);
    field.tags[1].user.assign(64, 0);
    field.inFile.tags.assign(2, 0);
    // None of its TIDs is given: each is its derived one, and none can clash.
    giveDerivedTids(field.tags, std::vector<bool>(field.tags.size(), false));
    return field;
}

}  // namespace vt310field
