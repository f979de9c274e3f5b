// SPDX-License-Identifier: MIT
// The text of the simulator's trace, one line per library call:
//
//   <call with its arguments> -> <result>[ injected | <cause>][ <outputs>]
//
// and "callback(N)" before each scan callback. Byte arrays are upper-case hex, an access
// password other than 0 is masked. Plain standard C++ with no file output, so that any
// library (the simulator, or one that records calls to another reader library) can
// write the same lines.
#ifndef VT310_SIM_TRACE_FORMAT_H
#define VT310_SIM_TRACE_FORMAT_H

#include <string>

namespace vt310sim::trace {

// Upper-case hex of `length` bytes; "" when there are none or no buffer.
std::string hex(const unsigned char* bytes, int length);
// "0", or "********" for any other password.
std::string password(unsigned int password);

std::string openCall();
std::string releaseCall();
std::string inventoryCall(int antenna, bool flag, int first, int second);
std::string inventoryOutputs(int count, int bytesWritten, const unsigned char* buffer);
std::string readCall(int antenna, int epcLength, const unsigned char* epc, unsigned char bank,
                     unsigned char start, unsigned char byteCount, unsigned int accessPassword);
std::string readOutputs(int reportedLength, const unsigned char* data, int bytesWritten);
// The data bytes are shown only when byteCount describes a buffer a tag could take.
std::string writeCall(int antenna, int epcLength, const unsigned char* epc, unsigned char bank,
                      unsigned char start, unsigned int accessPassword, int byteCount,
                      const unsigned char* data);
// The new EPC is shown only when epcLength describes a buffer an EPC could fill.
std::string writeEpcCall(int antenna, int epcLength, const unsigned char* epc, unsigned int accessPassword);
std::string buzzerCall(int first, int second, int third, int fourth);
std::string scanCall();
std::string callbackLine(int readerId);

// "-2 BUSY", "-10 injected", "1".
std::string resultText(int result, bool injected);
// A whole line, without its newline.
std::string callLine(const std::string& call, int result, bool injected, const std::string& outputs);

}  // namespace vt310sim::trace

#endif
