// SPDX-License-Identifier: MIT
// A production-line encoder: gives each tag brought to the reader, one at a time, the
// next EPC of its command line, and checks the EPC by reading it back.
//
//   tag-encoder EPC...      each EPC hex text of whole 16-bit words, e.g. E2801105200074A5
//
// For each EPC in turn it waits for exactly one tag in front of the reader, writes the
// EPC with VT_G2_WriteEPC, finds the tag again and reads its EPC bank back. A write that
// failed, or that reads back wrong, is tried again after finding the tag once more (a tag
// that lost power mid-write may hold part of the new EPC). Then it waits for the tag to
// leave before it takes the next one. Every wait is bounded: with no tag, or a tag that
// stays, the program says so and ends; it never hangs on the line.
//
// One line per step on standard output. Exit status 0 when every EPC was written and read
// back, 1 otherwise with the step that failed and its result on standard error, 2 with a
// usage line for a wrong argument.
//
// Every length the library reports is held to the buffer it describes before a byte is
// used: the records an inventory's count announces, each record's EPC length, the length
// a read says it wrote.
#include <VT310.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Each wait takes at most this many inventories, kPause apart: about two seconds.
constexpr int kInventoriesToWait = 100;
constexpr auto kPause = std::chrono::milliseconds(20);
// A tag counts as gone after this many inventories in a row that do not list it: an
// inventory may miss a tag that is there (a radio exchange fails now and then), so one
// inventory without it is no departure.
constexpr int kMissesForDeparture = 5;
// How often one EPC is written before the program gives up on the tag.
constexpr int kWriteTries = 3;

constexpr int kAntenna = 1;
constexpr unsigned int kNoPassword = 0;
constexpr unsigned char kEpcBank = 1;
// The EPC bank holds the StoredCRC at word 0, the PC word at word 1, the EPC from word 2.
constexpr unsigned char kEpcFirstWord = 2;
// The PC word counts the EPC's length in five bits: at most 31 words.
constexpr std::size_t kMostEpcBytes = 62;

std::string hex(const Bytes& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

// A command-line argument as a message shows it: control and non-ASCII bytes escaped
// (\x1B), so that the message stays one line.
std::string printable(const std::string& text)
{
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F)
            shown += c;
        else
            shown += "\\x" + hex(Bytes{byte});
    }
    return shown;
}

// One line of a step on standard output, out at once, so that a terminal, a pipe or a
// log file shows each step as it happens.
void step(const std::string& line)
{
    std::cout << line << std::endl;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The EPC that `text` spells: hex digits, four to a 16-bit word, 1 to 31 words. False
// for anything else.
bool parseEpc(const std::string& text, Bytes& epc)
{
    if (text.empty() || text.size() % 4 != 0 || text.size() / 2 > kMostEpcBytes)
        return false;
    epc.clear();
    for (std::size_t at = 0; at < text.size(); at += 2) {
        const int high = hexDigit(text[at]);
        const int low = hexDigit(text[at + 1]);
        if (high < 0 || low < 0)
            return false;
        epc.push_back(static_cast<unsigned char>(high * 16 + low));
    }
    return true;
}

// The EPCs of an inventory's records: a length byte, then that many EPC bytes. As many
// as `count` says, but only whole records within the buffer: a count or a length byte
// that reaches past it ends the list there.
std::vector<Bytes> epcsOf(const Bytes& buffer, int count)
{
    std::vector<Bytes> epcs;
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

class Encoder {
public:
    explicit Encoder(VT310& reader) : reader_(reader) {}

    // Gives the next tag to arrive `epc`, checks it and waits for the tag to leave. False,
    // with the step on standard error, when one of them failed.
    bool encode(const Bytes& epc)
    {
        Bytes found;
        if (!waitForOneTag(found))
            return false;
        step("tag " + hex(found) + " arrived");
        for (int attempt = 1;; ++attempt) {
            std::string problem;
            if (!writeAndCheck(epc, problem))
                return false;
            if (problem.empty())
                break;
            if (attempt == kWriteTries) {
                std::fprintf(stderr, "tag-encoder: EPC %s not written: %s, on each of %d tries\n", hex(epc).c_str(),
                             problem.c_str(), kWriteTries);
                return false;
            }
            step(problem + ", retrying");
            // The tag as the cut write or the failed check left it: whatever EPC it has
            // now, VT_G2_WriteEPC writes the one tag in the field.
            if (!waitForOneTag(found))
                return false;
            step("tag " + hex(found) + " found again");
        }
        step("wrote " + hex(epc) + ", read back");
        if (!waitForDeparture(epc))
            return false;
        step("tag left");
        return true;
    }

private:
    // One inventory's EPCs; false, said on standard error, when the inventory failed.
    bool inventory(std::vector<Bytes>& epcs)
    {
        Bytes buffer(VT310_INVENTORY_BUFFER_BYTES);
        int count = 0;
        int second = 0;
        const int result = reader_.VT_G2_Inventory(kAntenna, true, 0, 0, &count, &second, buffer.data());
        if (result < 0) {
            std::fprintf(stderr, "tag-encoder: an inventory failed (result %d)\n", result);
            return false;
        }
        epcs = epcsOf(buffer, count);
        // A count the records do not bear out is no tag to write.
        if (epcs.size() != static_cast<std::size_t>(count))
            epcs.clear();
        return true;
    }

    // Waits for an inventory that lists exactly one tag, whose EPC it gives.
    bool waitForOneTag(Bytes& epc)
    {
        for (int round = 0; round < kInventoriesToWait; ++round) {
            if (round > 0)
                std::this_thread::sleep_for(kPause);
            std::vector<Bytes> epcs;
            if (!inventory(epcs))
                return false;
            if (epcs.size() == 1) {
                epc = epcs.front();
                return true;
            }
        }
        std::fprintf(stderr, "tag-encoder: no single tag in front of the reader in %d inventories\n",
                     kInventoriesToWait);
        return false;
    }

    // Waits for kMissesForDeparture inventories in a row that do not list `epc`.
    bool waitForDeparture(const Bytes& epc)
    {
        int missesInARow = 0;
        for (int round = 0; round < kInventoriesToWait; ++round) {
            std::this_thread::sleep_for(kPause);
            std::vector<Bytes> epcs;
            if (!inventory(epcs))
                return false;
            bool listed = false;
            for (const Bytes& listedEpc : epcs)
                listed = listed || listedEpc == epc;
            missesInARow = listed ? 0 : missesInARow + 1;
            if (missesInARow == kMissesForDeparture)
                return true;
        }
        std::fprintf(stderr, "tag-encoder: tag %s still in front of the reader after %d inventories\n",
                     hex(epc).c_str(), kInventoriesToWait);
        return false;
    }

    // Writes `epc`, finds the tag again and reads the EPC back. Sets `problem` to what went
    // wrong with the tag, which a retry may mend, and leaves it empty when the EPC reads
    // back whole; false only for a failure no retry mends, said on standard error.
    bool writeAndCheck(const Bytes& epc, std::string& problem)
    {
        Bytes newEpc = epc;  // the library takes the bytes unconst
        const int write = reader_.VT_G2_WriteEPC(kAntenna, static_cast<int>(newEpc.size()), newEpc.data(), kNoPassword);
        if (write < 0) {
            problem = "write failed (result " + std::to_string(write) + ")";
            return true;
        }
        Bytes found;
        if (!waitForOneTag(found))
            return false;
        Bytes back(newEpc.size());
        int length = 0;
        const int read = reader_.VT_G2_Read(kAntenna, static_cast<int>(newEpc.size()), newEpc.data(), kEpcBank,
                                            kEpcFirstWord, static_cast<unsigned char>(back.size()), kNoPassword,
                                            &length, back.data());
        if (read < 0) {
            problem = "read-back failed (result " + std::to_string(read) + ")";
            return true;
        }
        if (length < 0 || static_cast<std::size_t>(length) > back.size()) {
            std::fprintf(stderr, "tag-encoder: the read-back of %s: the library reported %d bytes for a buffer of %zu\n",
                         hex(epc).c_str(), length, back.size());
            return false;
        }
        back.resize(static_cast<std::size_t>(length));
        if (back != epc)
            problem = "read back " + hex(back) + ", not " + hex(epc);
        return true;
    }

    VT310& reader_;
};

}  // namespace

int main(int argc, char** argv)
{
    const char* usage = "Usage: tag-encoder EPC...   (each EPC hex text of whole 16-bit words, at most 31)\n";
    if (argc < 2) {
        std::fputs(usage, stderr);
        return 2;
    }
    std::vector<Bytes> epcs;
    for (int i = 1; i < argc; ++i) {
        Bytes epc;
        if (!parseEpc(argv[i], epc)) {
            std::fprintf(stderr, "tag-encoder: '%s' is not an EPC\n%s", printable(argv[i]).c_str(), usage);
            return 2;
        }
        epcs.push_back(epc);
    }
    VT310 reader;
    const int opened = reader.VT_USBHIDInitial();
    if (opened <= 0) {
        std::fprintf(stderr, "tag-encoder: the open of the reader failed (result %d)\n", opened);
        return 1;
    }
    Encoder encoder(reader);
    bool allWritten = true;
    for (const Bytes& epc : epcs) {
        if (!encoder.encode(epc)) {
            allWritten = false;
            break;
        }
    }
    reader.VT_USBHIDFree();
    return allWritten ? 0 : 1;
}
