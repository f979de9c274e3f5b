// SPDX-License-Identifier: MIT
// The text of a recording: one line per call to class VT310, in the simulated reader's
// trace format, so that a recording made against any library reads like the
// simulator's own trace:
//   <call with its arguments> -> <result>[ <outputs>]
//   callback(<reader identifier>)
// A recorder does not know why another library failed, so unlike the simulator it
// writes no cause after a negative result. Non-zero access passwords are masked.
#ifndef VT310_RECORD_CALL_TEXT_H
#define VT310_RECORD_CALL_TEXT_H

#include <string>

namespace vt310record {

std::string hexBytes(const unsigned char* bytes, int length);
std::string maskedPassword(unsigned int password);

// The call with its arguments, formatted before the call runs: the library may
// change the buffers it is given.
std::string openCall();
std::string releaseCall();
std::string inventoryCall(int antenna, bool flag, int first, int second);
std::string readCall(int antenna, int epcLength, const unsigned char* epc, unsigned char bank,
                     unsigned char start, unsigned char byteCount, unsigned int password);
std::string writeCall(int antenna, int epcLength, const unsigned char* epc, unsigned char bank,
                      unsigned char start, unsigned int password, int byteCount, const unsigned char* data);
std::string writeEpcCall(int antenna, int epcLength, const unsigned char* epc, unsigned int password);
std::string buzzerCall(int a, int b, int c, int d);
std::string scanCall();
std::string callbackLine(int readerId);

// The outputs of a call that succeeded (an empty text for none).
// An inventory: the count, the second output, and the records of `count` tags as far
// as they lie within the buffer's bound.
std::string inventoryOutputs(const int* count, const int* second, const unsigned char* buffer);
// A read: the reported length and the whole window of `byteCount` bytes the library
// may have written, whatever length it reports.
std::string readOutputs(const int* length, const unsigned char* data, unsigned char byteCount);

// The finished line, without the newline.
std::string resultLine(const std::string& call, int result, const std::string& outputs = std::string());

}  // namespace vt310record

#endif
