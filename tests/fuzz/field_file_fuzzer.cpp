// SPDX-License-Identifier: MIT
// Arbitrary bytes as a field file: a clear error on one line or a valid field, never a
// crash, a hang or an unbounded allocation; and a valid field survives a save and a
// reload, each tag's four memory banks and the file's layout unchanged. Nesting however
// deep is refused without recursion (the deeply-nested seeds).
#include "field.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vt310field;
    Field field;
    std::string error;
    if (!parseField(std::string(reinterpret_cast<const char*>(data), size), field, error)) {
        if (error.empty() || error.find('\n') != std::string::npos)
            std::abort();  // a rejection must say why, on one line
        return 0;
    }
    // Saved in the layout it was read in, it is read back in that layout.
    Field reloaded;
    if (!parseField(fieldToJson(field, field.layout.json, field.layout.finalLineBreak), reloaded, error)
        || reloaded.tags.size() != field.tags.size() || reloaded.layout.json != field.layout.json)
        std::abort();
    for (std::size_t i = 0; i < field.tags.size(); ++i) {
        for (const Bank bank : {Bank::Reserved, Bank::Epc, Bank::Tid, Bank::User})
            if (bankContent(reloaded.tags[i], bank) != bankContent(field.tags[i], bank))
                std::abort();
        const Tag& a = field.tags[i];
        const Tag& b = reloaded.tags[i];
        if (a.killPasswordLock != b.killPasswordLock || a.accessPasswordLock != b.accessPasswordLock
            || a.epcLock != b.epcLock || a.userLock != b.userLock || a.epcWords != b.epcWords)
            std::abort();
    }
    return 0;
}
