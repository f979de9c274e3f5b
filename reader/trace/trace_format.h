// SPDX-License-Identifier: MIT
// The text of the simulator's trace, one line per library call:
//
//   <call with its arguments> -> <result>[ injected | <cause>][ <outputs>]
//
// and "callback(N)" before each scan callback. Byte arrays are upper-case hex, an access
// password other than 0 is masked. Plain standard C++ with no Qt and no file output, so
// that the simulator and the recorder (libvt310-record.so, which records the calls made
// to any reader library) write the same lines.
#ifndef VT310_TRACE_TRACE_FORMAT_H
#define VT310_TRACE_TRACE_FORMAT_H

#include "operations.h"

#include <string>
#include <string_view>
#include <vector>

namespace vt310trace {

// Upper-case hex of `length` bytes; "" when there are none or no buffer.
std::string hex(const unsigned char* bytes, int length);
// "0", or "********" for any other password.
std::string password(unsigned int password);

std::string openCall();
std::string releaseCall();
std::string inventoryCall(int antenna, bool flag, int first, int second);
// The count, the second output, and the records of `count` tags as far as they lie
// within the first `bufferBytes` bytes of the buffer (vt310facts::inventoryRecords): a
// count the buffer cannot hold ends at the last whole record.
std::string inventoryOutputs(int count, int second, const unsigned char* buffer, int bufferBytes);
// The EPC of a read, a write or an EPC write is shown only when epcLength describes a
// buffer an EPC could fill (vt310facts::epcArgumentUsable): the formatter never reads
// past what a caller may own.
std::string readCall(int antenna, int epcLength, const unsigned char* epc, unsigned char bank,
                     unsigned char start, unsigned char byteCount, unsigned int accessPassword);
// The reported length and `bytesShown` bytes of the data buffer.
std::string readOutputs(int reportedLength, const unsigned char* data, int bytesShown);
// The data bytes are shown only when byteCount describes a buffer a tag could take
// (vt310facts::dataArgumentUsable).
std::string writeCall(int antenna, int epcLength, const unsigned char* epc, unsigned char bank,
                      unsigned char start, unsigned int accessPassword, int byteCount,
                      const unsigned char* data);
std::string writeEpcCall(int antenna, int epcLength, const unsigned char* epc, unsigned int accessPassword);
std::string buzzerCall(int first, int second, int third, int fourth);
std::string scanCall();
std::string callbackLine(int readerId);

// The simulator's result text, which knows its causes: "-2 BUSY", "-10 injected", "1".
std::string resultText(int result, bool injected);
// The number alone, for a library whose causes the writer does not know: "-2".
std::string bareResultText(int result);
// A whole line, without its newline: "<call> -> <result text>[ <outputs>]".
std::string callLine(const std::string& call, const std::string& resultText, const std::string& outputs);

// One line of a trace or a recording, read back: what a replay answers a call with.
struct ParsedLine {
    bool isCallback = false;
    int readerId = 0;                          // of a "callback(N)" line
    const vt310common::OperationInfo* operation = nullptr;  // of a call's line
    std::string call;                          // the call with its arguments, before " -> "
    int result = 0;
    std::string resultText;                    // the result with its cause word, if any
    bool hasOutputs = false;
    int firstOutput = 0;                       // an inventory's count, a read's length
    int secondOutput = 0;                      // an inventory's second output
    std::vector<unsigned char> bytes;          // an inventory's buffer, a read's data
};

// Reads a line as callbackLine() or callLine() write it, the outputs as
// inventoryOutputs() and readOutputs() do: each argument and output of the kind the
// call's shape gives it (call_shapes.h). A cause word after the result ("NO_TAG",
// "injected") is kept in the result text and otherwise ignored. Returns false and says
// what is wrong in `error` for any other line.
bool parseLine(std::string_view line, ParsedLine& parsed, std::string& error);

}  // namespace vt310trace

#endif
