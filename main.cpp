// SPDX-License-Identifier: MIT
// uhf-reader-demo: a console demonstration of a USB HID UHF RFID reader.
//
// One run shows a menu, reads one selection line and carries out that one operation
// on EPC Gen2 tags through the reader library (class VT310): list the tags, read or
// write ten bytes of user memory, hand over to the reader's scan mode, or write a new
// EPC. Every message goes to standard output; the exit status is always 0.

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <array>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "VT310.h"
#include "demo.h"

VT310 vantrfid;

// Fixed arguments of the reader calls. Access password 0 is what Gen2 uses for a tag
// that has no password set; it is no secret.
constexpr int kAntenna = 1;
constexpr unsigned int kAccessPassword = 0;
constexpr unsigned char kUserBank = 3;
constexpr unsigned char kUserStart = 0;
constexpr unsigned char kUserBytes = 10;
// A read asks for at most 255 bytes (its byte count is one byte), so this buffer holds
// whatever any read may report.
constexpr int kReadBufferBytes = 255;

// Writes one line, its newline included, to standard output: whole, in one write, and
// flushed, which keeps the console current while the reader works. Scan mode writes two
// lines a tag, so the line goes straight to std::cout's stream buffer, as std::cout.write
// and std::cout.flush would hand it on, without their checks around every call. A line
// that does not go out marks std::cout bad, as they would, and no line follows it.
void WriteLine(const char* line, std::size_t size)
{
    if (!std::cout)
        return;
    std::streambuf* console = std::cout.rdbuf();
    const auto length = static_cast<std::streamsize>(size);
    if (console->sputn(line, length) != length || console->pubsync() == -1)
        std::cout.setstate(std::ios::badbit);
}

// Writes one message and ends its line. The line is put together in a buffer each
// thread keeps, so it needs no allocation once the buffer has grown to the longest.
void WriteMessage(const std::string& text)
{
    thread_local std::string line;
    line.assign(text);
    line += '\n';
    WriteLine(line.data(), line.size());
}

// Hex text of a nibble 0..15: '0'..'9', then 'A'..'F' (character code n + 55).
std::string halfbytetostr(unsigned char n)
{
    return std::string(1, static_cast<char>(n <= 9 ? '0' + n : n + 55));
}

// The hex digits of the nibbles 0..15, as halfbytetostr writes them.
constexpr char kHexDigits[] = "0123456789ABCDEF";

std::string BytetoStr(unsigned char b)
{
    return {kHexDigits[b >> 4], kHexDigits[b & 15]};
}

// The hex text of every byte value, two digits each: "00", "01", ... "FF".
constexpr auto kHexPairs = [] {
    std::array<std::array<char, 2>, 256> pairs{};
    for (int b = 0; b < 256; ++b)
        pairs[b] = {kHexDigits[b >> 4], kHexDigits[b & 15]};
    return pairs;
}();

// Writes the upper-case hex text of `length` bytes at `text`, two digits a byte, no
// separators, and returns where the text ends.
char* HexDigits(char* text, const unsigned char* bytes, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i, text += 2)
        std::memcpy(text, kHexPairs[bytes[i]].data(), 2);
    return text;
}

// Upper-case hex text of the first `length` bytes, two digits a byte, no separators.
std::string HexToStr(char* bytes, unsigned char length)
{
    std::string text(2 * std::size_t{length}, '0');
    HexDigits(&text[0], reinterpret_cast<const unsigned char*>(bytes), length);
    return text;
}

// Steps to the next record of an inventory buffer. Records lie back to back: a length
// byte, then that many EPC bytes. Gives the record's EPC and length and moves `offset`
// past it; false, with nothing changed, where the record would reach past the most an
// inventory may write, whatever count a library reports.
bool NextRecord(const unsigned char* buffer, int& offset, const unsigned char*& epc, int& length)
{
    if (offset >= VT310_INVENTORY_BUFFER_BYTES)
        return false;
    const int recordLength = buffer[offset];
    if (offset + 1 + recordLength > VT310_INVENTORY_BUFFER_BYTES)
        return false;
    epc = buffer + offset + 1;
    length = recordLength;
    offset += 1 + recordLength;
    return true;
}

// Splits an inventory buffer into one EPC per counted tag, as far as the records reach.
void DivideEPCs(int count, unsigned char* buffer, QList<QByteArray>& epcs)
{
    // Every record takes at least its length byte, which bounds what a count may add.
    if (count > 0)
        epcs.reserve(epcs.size() + std::min(count, VT310_INVENTORY_BUFFER_BYTES));
    int offset = 0;
    const unsigned char* epc = nullptr;
    int length = 0;
    for (int i = 0; i < count && NextRecord(buffer, offset, epc, length); ++i)
        epcs.append(QByteArray(reinterpret_cast<const char*>(epc), length));
}

// The first EPC of the list; empty when no tag was found.
QByteArray GetFirstEPC(QList<QByteArray> epcs)
{
    return epcs.isEmpty() ? QByteArray() : epcs.first();
}

int RunInventory(int& count, int& second, unsigned char* buffer)
{
    return vantrfid.VT_G2_Inventory(kAntenna, true, 0, 0, &count, &second, buffer);
}

void SplitEPCs(int count, unsigned char* buffer, QList<QByteArray>& epcs)
{
    epcs.clear();
    DivideEPCs(count, buffer, epcs);
}

// One EPC as a line "EPC: " followed by a line of its hex text. Scan mode writes these
// two lines for every tag, so the hex text is made where it is written: on the stack,
// with room for the longest EPC and the newline.
void WriteEPC(const unsigned char* epc, unsigned char length)
{
    static const char label[] = "EPC: \n";
    WriteLine(label, sizeof label - 1);
    char line[2 * 255 + 1];
    char* end = HexDigits(line, epc, length);
    *end++ = '\n';
    WriteLine(line, static_cast<std::size_t>(end - line));
}

// Each EPC as a line "EPC: " followed by a line of its hex text.
void ListEPCs(const QList<QByteArray>& epcs, int count)
{
    for (int i = 0; i < count && i < epcs.size(); ++i)
        WriteEPC(reinterpret_cast<const unsigned char*>(epcs[i].constData()),
                 static_cast<unsigned char>(epcs[i].size()));
}

void SoundBuzzer()
{
    vantrfid.VT_Buzzer(1, 5, 5, 1);
}

// Opens the reader. After a successful open the command releases it exactly once, as
// its last reader call; after a failed one there is nothing to release.
bool OpenReader()
{
    if (vantrfid.VT_USBHIDInitial() <= 0) {
        WriteMessage("Open reader fail,exit\n ");
        return false;
    }
    return true;
}

void ReleaseReader()
{
    vantrfid.VT_USBHIDFree();
}

// Command 1: tag count and the EPC of every tag in the field.
void ReadEPC(QList<QByteArray>& epcs, unsigned char* inventory)
{
    if (!OpenReader())
        return;
    int count = 0;
    int second = 0;
    if (RunInventory(count, second, inventory) < 0) {
        WriteMessage("Inventory  fail,exit\n ");
        ReleaseReader();
        return;
    }
    SoundBuzzer();
    WriteMessage("tag count:" + std::to_string(count));
    SplitEPCs(count, inventory, epcs);
    if (count > 0)
        ListEPCs(epcs, count);
    ReleaseReader();
}

// Shared start of commands 2 and 3: open, inventory, list the EPCs and pick the first
// tag. Returns false, with the reader released where it was opened, when the command
// cannot go on.
bool FindFirstTag(QList<QByteArray>& epcs, unsigned char* inventory, int& length,
                  QByteArray& firstEPC)
{
    if (!OpenReader())
        return false;
    int count = 0;
    if (RunInventory(count, length, inventory) < 0) {
        WriteMessage("Inventory fail,exit\n ");
        ReleaseReader();
        return false;
    }
    SplitEPCs(count, inventory, epcs);
    ListEPCs(epcs, count);
    if (count <= 0 || epcs.isEmpty()) {
        WriteMessage("No tag found,exit\n ");
        ReleaseReader();
        return false;
    }
    firstEPC = GetFirstEPC(epcs);
    return true;
}

// Command 2: ten bytes of the first tag's user memory.
void ReadUserData(QList<QByteArray>& epcs, unsigned char* inventory)
{
    WriteMessage("read user bank  10 bytes  with password=0\n ");
    int length = 0;
    QByteArray firstEPC;
    if (!FindFirstTag(epcs, inventory, length, firstEPC))
        return;
    unsigned char data[kReadBufferBytes] = {};
    const int result = vantrfid.VT_G2_Read(
        kAntenna, firstEPC.size(), reinterpret_cast<unsigned char*>(firstEPC.data()),
        kUserBank, kUserStart, kUserBytes, kAccessPassword, &length, data);
    // A length outside the buffer would format bytes that were never read.
    if (result < 0 || length < 0 || length > kReadBufferBytes) {
        WriteMessage("Read user bank Error,exit\n ");
        ReleaseReader();
        return;
    }
    SoundBuzzer();
    WriteMessage("user bank  10bytes data: ");
    WriteMessage(HexToStr(reinterpret_cast<char*>(data), static_cast<unsigned char>(length)));
    ReleaseReader();
}

// Command 3: the ten fixed bytes into the first tag's user memory.
void WriteUserData(QList<QByteArray>& epcs, unsigned char* inventory, unsigned char* userData)
{
    WriteMessage("Write user bank 10 byte 1 with password=0,data=00112233445566778899\n ");
    int length = 0;
    QByteArray firstEPC;
    if (!FindFirstTag(epcs, inventory, length, firstEPC))
        return;
    // The password comes before the byte count here, unlike in the read.
    const int result = vantrfid.VT_G2_Write(
        kAntenna, firstEPC.size(), reinterpret_cast<unsigned char*>(firstEPC.data()),
        kUserBank, kUserStart, kAccessPassword, kUserBytes, userData);
    if (result < 0) {
        WriteMessage("Write user bank Error,exit\n ");
    } else {
        SoundBuzzer();
        WriteMessage("Write user bank  success\n ");
    }
    ReleaseReader();
}

// Command 5: the fixed EPC 12345678 into the one tag in the field. No inventory runs
// first, so the operator is asked to hold a single card to the reader.
void ChangeEPC()
{
    WriteMessage("Write EPC to 12345678, only one card exist\n ");
    if (!OpenReader())
        return;
    unsigned char newEPC[] = {0x12, 0x34, 0x56, 0x78};
    if (vantrfid.VT_G2_WriteEPC(kAntenna, sizeof newEPC, newEPC, kAccessPassword) < 0) {
        WriteMessage("Write EPC Error,exit\n ");
    } else {
        SoundBuzzer();
        WriteMessage("Write EPC OK,exit\n ");
    }
    ReleaseReader();
}

// Built as a library for the tests, the entry goes by another name; defined here, after
// every include, the new name reaches no header.
#ifdef UHF_READER_DEMO_LIBRARY
#define main uhf_reader_demo_main
#endif
int main()
{
    std::string selection;
    QList<QByteArray> epcs;
    // Big enough for every record one inventory may write; on the heap, not the stack.
    std::vector<unsigned char> inventory(VT310_INVENTORY_BUFFER_BYTES);
    unsigned char userData[] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99};

#ifndef UHF_READER_DEMO_LIBRARY
    // Every message goes through std::cout and none through C's stdio, so std::cout need
    // not keep in step with stdio: unsynchronised, it writes through a buffer of its own
    // straight to standard output, a line a write, and std::cin reads alike. One thread
    // writes at a time: scan mode's callbacks come one after another while this thread
    // waits in the library. (Built as a library, the caller owns the standard streams,
    // with buffers of its own in them, which this would replace.)
    std::ios::sync_with_stdio(false);
#endif
    WriteMessage("VANT RFID USB UHF Reader  Demo(Console)\n");
    WriteMessage("demo function\n1:read EPC\n2:read  user data\n3:write user data\n"
                 "4:Scan Reader\n5:Change EPC\n6:exit\n ");
    WriteMessage("input your selection(1 - 6):");
    // The whole line is the selection, untrimmed; at end of input it stays empty.
    std::getline(std::cin, selection);

    if (selection == "1") {
        ReadEPC(epcs, inventory.data());
    } else if (selection == "2") {
        ReadUserData(epcs, inventory.data());
    } else if (selection == "3") {
        WriteUserData(epcs, inventory.data(), userData);
    } else if (selection == "4") {
        // The library calls back for every reader it scans, maybe from its own thread
        // with a small stack: each thread keeps its own inventory on the heap, and the
        // reader's open and release are the library's business. The tags are listed
        // straight from the inventory's records, with no copy of their EPCs.
        auto ScanCallback = [](int readerid) {
            WriteMessage("readerid=" + std::to_string(readerid));
            int count = 0;
            int second = 0;
            // Zero-filled once per thread rather than on every call. Each call clears what
            // the inventory wrote (its records; the whole buffer when it failed or its count
            // did not match them), so every call still starts on a zeroed buffer.
            thread_local std::vector<unsigned char> callInventory(VT310_INVENTORY_BUFFER_BYTES);
            if (RunInventory(count, second, callInventory.data()) < 0) {
                std::fill(callInventory.begin(), callInventory.end(), 0);
                WriteMessage("Inventory fail,exit\n ");
                return;
            }
            // Each tag as ListEPCs lists it, straight from its record.
            int listed = 0;
            int offset = 0;
            const unsigned char* epc = nullptr;
            int length = 0;
            while (listed < count && NextRecord(callInventory.data(), offset, epc, length)) {
                WriteEPC(epc, static_cast<unsigned char>(length));
                ++listed;
            }
            const int written = listed == count ? offset : VT310_INVENTORY_BUFFER_BYTES;
            std::fill_n(callInventory.begin(), written, 0);
        };
        vantrfid.VT_SCANReader(ScanCallback);
    } else if (selection == "5") {
        ChangeEPC();
    } else if (selection == "6") {
        WriteMessage("Exit\n ");
    } else {
        WriteMessage("Wrong selection\n ");
    }
    return 0;
}
