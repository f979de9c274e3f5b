// SPDX-License-Identifier: MIT
// uhf-reader-demo: a console demonstration of a USB HID UHF RFID reader.
//
// One run shows a menu, reads one selection line and carries out that one operation
// on EPC Gen2 tags through the reader library (class VT310): list the tags, read or
// write ten bytes of user memory, hand over to the reader's scan mode, or write a new
// EPC. Every message goes to standard output; the exit status is always 0.

#include <QByteArray>
#include <QList>

#include <iostream>
#include <string>
#include <vector>

#include "VT310.h"
#include "demo.h"

// The reader is made before main, as ever: the maker's constructor, which the recorder
// hands on to, runs when it always has. Should it throw, the program ends there, which is
// all it could do without a reader.
VT310 vantrfid;  // NOLINT(cert-err58-cpp)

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

// Writes one message to standard output and ends its line: a newline and a flush, which
// keeps the console current while the reader works.
void WriteMessage(const std::string& text)
{
    std::cout << text << std::endl;
}

// Hex text of a nibble 0..15: '0'..'9', then 'A'..'F' (character code n + 55).
std::string halfbytetostr(unsigned char n)
{
    return std::string(1, static_cast<char>(n <= 9 ? '0' + n : n + 55));
}

// The two hex digits of a byte, high nibble first.
std::string BytetoStr(unsigned char b)
{
    return halfbytetostr(b >> 4) + halfbytetostr(b & 15);
}

// Upper-case hex text of the first `length` bytes, two digits a byte, no separators.
std::string HexToStr(char* bytes, unsigned char length)
{
    std::string text;
    for (int i = 0; i < length; ++i)
        text += BytetoStr(static_cast<unsigned char>(bytes[i]));
    return text;
}

// Splits an inventory buffer into one EPC per counted tag. Records lie back to back: a
// length byte, then that many EPC bytes. The split stops at a record that would reach
// past the most an inventory may write, whatever count a library reports.
void DivideEPCs(int count, unsigned char* buffer, QList<QByteArray>& epcs)
{
    int offset = 0;
    for (int i = 0; i < count && offset < VT310_INVENTORY_BUFFER_BYTES; ++i) {
        const int length = buffer[offset];
        if (offset + 1 + length > VT310_INVENTORY_BUFFER_BYTES)
            break;
        epcs.append(QByteArray(reinterpret_cast<const char*>(buffer + offset + 1), length));
        offset += 1 + length;
    }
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

// Each EPC as a line "EPC: " followed by a line of its hex text, for the counted tags
// the list holds.
void ListEPCs(const QList<QByteArray>& epcs, int count)
{
    for (int i = 0; i < count && i < epcs.size(); ++i) {
        WriteMessage("EPC: ");
        QByteArray epc = epcs[i];
        WriteMessage(HexToStr(epc.data(), static_cast<unsigned char>(epc.size())));
    }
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

// Scan mode's callback: the library calls it for every reader it scans, maybe from a
// thread of its own with a small stack, so each call has its own inventory, on the heap,
// and its own EPC list, dropped when it returns.
static void ListScannedReaderTags(int readerid)
{
    WriteMessage("readerid=" + std::to_string(readerid));
    int count = 0;
    int second = 0;
    std::vector<unsigned char> inventory(VT310_INVENTORY_BUFFER_BYTES);
    QList<QByteArray> epcs;
    if (RunInventory(count, second, inventory.data()) < 0) {
        WriteMessage("Inventory fail,exit\n ");
        return;
    }
    SplitEPCs(count, inventory.data(), epcs);
    ListEPCs(epcs, count);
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
    // not keep in step with stdio. (Built as a library, the caller owns the streams.)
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
        vantrfid.VT_SCANReader(ListScannedReaderTags);
    } else if (selection == "5") {
        ChangeEPC();
    } else if (selection == "6") {
        WriteMessage("Exit\n ");
    } else {
        WriteMessage("Wrong selection\n ");
    }
    return 0;
}
