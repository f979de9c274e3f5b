// SPDX-License-Identifier: MIT
// Splitting and listing an inventory buffer that keeps the library's contract: records
// back to back, at most VT310_INVENTORY_BUFFER_BYTES, the count matching the records.
// Every record must come out as its entry and its listing, unchanged.
#include "demo.h"
#include "VT310.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::vector<unsigned char> buffer(VT310_INVENTORY_BUFFER_BYTES);
    QList<QByteArray> records;
    int used = 0;
    // The input is the records themselves; one cut short is filled up with zeros.
    for (size_t at = 0; at < size;) {
        const int length = data[at];
        if (used + 1 + length > VT310_INVENTORY_BUFFER_BYTES)
            break;
        QByteArray epc(length, '\0');
        for (int i = 0; i < length && at + 1 + i < size; ++i)
            epc[i] = static_cast<char>(data[at + 1 + i]);
        buffer[used] = static_cast<unsigned char>(length);
        std::copy(epc.begin(), epc.end(), buffer.begin() + used + 1);
        used += 1 + length;
        records.append(epc);
        at += 1 + length;
    }

    QList<QByteArray> epcs;
    SplitEPCs(records.size(), buffer.data(), epcs);
    if (epcs != records)
        std::abort();

    std::ostringstream listed;
    std::streambuf* console = std::cout.rdbuf(listed.rdbuf());
    ListEPCs(epcs, records.size());
    std::cout.rdbuf(console);
    std::string expected;
    for (const QByteArray& epc : records)
        expected += "EPC: \n" + epc.toHex().toUpper().toStdString() + "\n";
    if (listed.str() != expected)
        std::abort();
    return 0;
}
