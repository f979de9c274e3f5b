// SPDX-License-Identifier: MIT
// Checks the tags in front of the reader: lists each one's EPC and TID, writes a word
// pair into the first tag's user memory and reads it back. Exit status 0 when every step
// worked, 1 otherwise, with the step that failed and its result on standard error.
//
// Every length the library reports is held to the buffer it describes before a byte is
// used: the records an inventory's count announces, each record's EPC length, the length
// a read says it wrote. A library that reports more (a fault, or another maker's library
// behind the same name) then costs a failed step, never a read past a buffer.
#include <VT310.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr unsigned char kTidBank = 2;
constexpr unsigned char kUserBank = 3;

std::string hex(const unsigned char* bytes, int count)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

int failed(const char* step, int result)
{
    std::fprintf(stderr, "tag-check: %s failed (result %d)\n", step, result);
    return 1;
}

// Whether a length a read reports lies within the buffer it wrote into.
bool withinBuffer(int length, std::size_t bufferBytes)
{
    return length >= 0 && static_cast<std::size_t>(length) <= bufferBytes;
}

// "the library reported 200 bytes for a buffer of 12".
std::string lengthProblem(int length, std::size_t bufferBytes)
{
    return "the library reported " + std::to_string(length) + " bytes for a buffer of " +
           std::to_string(bufferBytes);
}

// The EPCs of an inventory's records: a length byte, then that many EPC bytes. As many
// as `count` says, but only whole records within the buffer: a count or a length byte
// that reaches past it ends the list there.
std::vector<std::vector<unsigned char>> epcsOf(const std::vector<unsigned char>& buffer, int count)
{
    std::vector<std::vector<unsigned char>> epcs;
    std::size_t at = 0;
    for (int tag = 0; tag < count && at < buffer.size(); ++tag) {
        const std::size_t length = buffer[at];
        if (length > buffer.size() - at - 1)
            break;
        epcs.emplace_back(buffer.begin() + static_cast<long>(at) + 1,
                          buffer.begin() + static_cast<long>(at + 1 + length));
        at += 1 + length;
    }
    return epcs;
}

int check(VT310& reader)
{
    std::vector<unsigned char> buffer(VT310_INVENTORY_BUFFER_BYTES);
    int count = 0;
    int second = 0;
    const int inventory = reader.VT_G2_Inventory(1, true, 0, 0, &count, &second, buffer.data());
    if (inventory < 0)
        return failed("the inventory", inventory);
    std::vector<std::vector<unsigned char>> epcs = epcsOf(buffer, count);
    if (epcs.empty()) {
        std::fprintf(stderr, "tag-check: no tag in front of the reader\n");
        return 1;
    }
    for (std::vector<unsigned char>& epc : epcs) {
        unsigned char tid[12] = {};
        int length = 0;
        const int read = reader.VT_G2_Read(1, static_cast<int>(epc.size()), epc.data(), kTidBank, 0, sizeof tid, 0,
                                           &length, tid);
        const std::string tidText = read < 0                           ? "unreadable"
                                    : !withinBuffer(length, sizeof tid) ? "unreadable: " + lengthProblem(length, sizeof tid)
                                                                        : hex(tid, length);
        std::printf("EPC %s TID %s\n", hex(epc.data(), static_cast<int>(epc.size())).c_str(), tidText.c_str());
    }

    std::vector<unsigned char>& first = epcs.front();
    unsigned char written[4] = {0xCA, 0xFE, 0xF0, 0x0D};
    const int write = reader.VT_G2_Write(1, static_cast<int>(first.size()), first.data(), kUserBank, 0, 0,
                                         sizeof written, written);
    if (write < 0)
        return failed("the write of user memory", write);
    unsigned char back[4] = {};
    int length = 0;
    const int read =
        reader.VT_G2_Read(1, static_cast<int>(first.size()), first.data(), kUserBank, 0, sizeof back, 0, &length, back);
    if (read < 0)
        return failed("the read of user memory", read);
    if (!withinBuffer(length, sizeof back)) {
        std::fprintf(stderr, "tag-check: the read of user memory: %s\n", lengthProblem(length, sizeof back).c_str());
        return 1;
    }
    if (length != static_cast<int>(sizeof back) || hex(back, length) != hex(written, sizeof written)) {
        std::fprintf(stderr, "tag-check: user memory reads back %s, not %s\n", hex(back, length).c_str(),
                     hex(written, sizeof written).c_str());
        return 1;
    }
    std::printf("user memory of %s: %s written and read back\n",
                hex(first.data(), static_cast<int>(first.size())).c_str(), hex(back, length).c_str());
    return 0;
}

}  // namespace

int main()
{
    VT310 reader;
    const int opened = reader.VT_USBHIDInitial();
    if (opened <= 0)
        return failed("the open of the reader", opened);
    const int status = check(reader);
    reader.VT_USBHIDFree();
    return status;
}
