// SPDX-License-Identifier: MIT
// The program's console text as the tests expect it, in one place. Every message ends in
// a newline; most end in a newline and a space of their own before it.
#ifndef UHF_TESTS_MESSAGES_H
#define UHF_TESTS_MESSAGES_H

#include <string>
#include <vector>

// Everything the program writes before it acts on the selection.
inline const std::string kPrompt = "input your selection(1 - 6):\n";
inline const std::string kMenu =
    "VANT RFID USB UHF Reader  Demo(Console)\n\n"
    "demo function\n1:read EPC\n2:read  user data\n3:write user data\n4:Scan Reader\n5:Change EPC\n6:exit\n \n"
    + kPrompt;

inline const std::string kExit = "Exit\n \n";
inline const std::string kWrongSelection = "Wrong selection\n \n";
inline const std::string kOpenFail = "Open reader fail,exit\n \n";
// Command 1 words its failed inventory with two spaces; commands 2 and 3 and each scan
// callback with one.
inline const std::string kListInventoryFail = "Inventory  fail,exit\n \n";
inline const std::string kInventoryFail = "Inventory fail,exit\n \n";
inline const std::string kNoTagFound = "No tag found,exit\n \n";

inline const std::string kReadAnnouncement = "read user bank  10 bytes  with password=0\n \n";
inline const std::string kReadError = "Read user bank Error,exit\n \n";
inline const std::string kWriteAnnouncement =
    "Write user bank 10 byte 1 with password=0,data=00112233445566778899\n \n";
inline const std::string kWriteError = "Write user bank Error,exit\n \n";
inline const std::string kWriteSuccess = "Write user bank  success\n \n";
inline const std::string kEpcAnnouncement = "Write EPC to 12345678, only one card exist\n \n";
inline const std::string kEpcError = "Write EPC Error,exit\n \n";
inline const std::string kEpcOk = "Write EPC OK,exit\n \n";

// What the simulator says on standard error at an open its field file refuses because
// no reader is attached ("attached": false).
inline std::string detachedLine(const std::string& fieldPath)
{
    return "vt310-sim: field file '" + fieldPath + "': \"attached\" is false: no reader is on the bus\n";
}

inline std::string tagCount(int count)
{
    return "tag count:" + std::to_string(count) + "\n";
}

// The listing of these EPCs, given as hex text.
inline std::string epcListing(const std::vector<std::string>& epcs)
{
    std::string text;
    for (const std::string& epc : epcs)
        text += "EPC: \n" + epc + "\n";
    return text;
}

inline std::string userData(const std::string& hex)
{
    return "user bank  10bytes data: \n" + hex + "\n";
}

inline std::string readerId(int id)
{
    return "readerid=" + std::to_string(id) + "\n";
}

#endif
