// SPDX-License-Identifier: MIT
// libvt310-record.so: preloaded in front of libvt310.so.1, it defines every member of
// class VT310, forwards each call to the next definition in the search order (the
// maker's library, the simulator or any other stand-in) and appends one line per call
// to the file named by VT310_RECORD, in the simulator's trace format (trace_format.h)
// with each result as its number alone: only the simulator knows its causes. Without
// VT310_RECORD it only forwards.
//
// Only the program's calls are recorded. A call made while another recorded call is in
// progress on the same thread is the library calling its own members through the
// interposed symbols: it is forwarded without a line. The program's scan callback runs
// as the program, whichever thread the library calls it on.

#include "VT310.h"
#include "trace_format.h"
#include "trace_writer.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace vt310sim::trace;

namespace {

// The recording file, named by VT310_RECORD: opened at the first line, written one
// line per write() so that lines from the scan thread and the program's thread never
// interleave. A file that cannot be opened or written is reported once and recording
// stops; the program goes on.
vt310sim::TraceWriter& recording()
{
    static vt310sim::TraceWriter instance = [] {
        const char* path = std::getenv("VT310_RECORD");
        // Recorded against the simulator, the recording never lands in its field file.
        const char* field = std::getenv("VT310_SIM_FIELD");
        return vt310sim::TraceWriter(path != nullptr ? path : "", "vt310-record: recording",
                                     {field != nullptr ? field : ""}, vt310sim::storage::Devices::Refused);
    }();
    return instance;
}

// How many interposed calls are in progress on this thread.
thread_local int t_callDepth = 0;

// One interposed call: recorded when it is the program's own and a recording is made.
class CallScope {
public:
    CallScope() : m_recorded(t_callDepth == 0 && recording().active()) { ++t_callDepth; }
    ~CallScope() { --t_callDepth; }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
    bool recorded() const { return m_recorded; }

private:
    bool m_recorded;
};

// The next definition of a member after this library, looked up once. A member is a
// function whose first argument is the object (the Itanium C++ ABI).
template <typename Function>
Function nextDefinition(std::atomic<void*>& cache, const char* mangledName)
{
    void* address = cache.load(std::memory_order_acquire);
    if (address == nullptr) {
        address = dlsym(RTLD_NEXT, mangledName);
        if (address == nullptr) {
            const char* error = dlerror();
            std::fprintf(stderr, "vt310-record: no library after this one defines %s%s%s\n", mangledName,
                         error != nullptr ? ": " : "", error != nullptr ? error : "");
        }
        cache.store(address, std::memory_order_release);
    }
    return reinterpret_cast<Function>(address);
}

#define VT310_NEXT(type, mangledName)                    \
    ([]() {                                              \
        static std::atomic<void*> cache{nullptr};        \
        return nextDefinition<type>(cache, mangledName); \
    }())

// The line of a finished call.
std::string resultLine(const std::string& call, int result, const std::string& outputs = std::string())
{
    return callLine(call, bareResultText(result), outputs);
}

// The outputs of an inventory: its records as far as they lie within the buffer's bound.
std::string inventoryOutputsOf(const int* count, const int* second, const unsigned char* buffer)
{
    if (count == nullptr || second == nullptr || buffer == nullptr)
        return std::string();
    return inventoryOutputs(*count, *second, buffer, VT310_INVENTORY_BUFFER_BYTES);
}

// The outputs of a read: the reported length and the whole window of `byteCount` bytes
// the library may have written, whatever length it reports.
std::string readOutputsOf(const int* length, const unsigned char* data, unsigned char byteCount)
{
    if (length == nullptr || data == nullptr)
        return std::string();
    return readOutputs(*length, data, byteCount);
}

// What a call answers when no library after this one defines it: the reader is not there.
constexpr int kNoNextDefinition = -1;

// The program's scan callback while a recorded scan runs: one scan at a time.
std::atomic<void (*)(int)> g_programCallback{nullptr};

void recordedCallback(int readerId)
{
    recording().write(callbackLine(readerId));
    void (*callback)(int) = g_programCallback.load();
    // The reader calls made in the callback are the program's, also when the library
    // calls back on the thread that is inside VT_SCANReader.
    const int depth = t_callDepth;
    t_callDepth = 0;
    if (callback != nullptr)
        callback(readerId);
    t_callDepth = depth;
}

}  // namespace

VT310::VT310()
{
    // No line: the constructor is no reader call. The class has no data members, so a
    // library without a constructor of its own leaves nothing unset.
    using Constructor = void (*)(VT310*);
    if (const auto next = VT310_NEXT(Constructor, "_ZN5VT310C1Ev"))
        next(this);
}

int VT310::VT_USBHIDInitial()
{
    using Member = int (*)(VT310*);
    const auto next = VT310_NEXT(Member, "_ZN5VT31016VT_USBHIDInitialEv");
    CallScope scope;
    const int result = next != nullptr ? next(this) : kNoNextDefinition;
    if (scope.recorded())
        recording().write(resultLine(openCall(), result));
    return result;
}

int VT310::VT_USBHIDFree()
{
    using Member = int (*)(VT310*);
    const auto next = VT310_NEXT(Member, "_ZN5VT31013VT_USBHIDFreeEv");
    CallScope scope;
    const int result = next != nullptr ? next(this) : kNoNextDefinition;
    if (scope.recorded())
        recording().write(resultLine(releaseCall(), result));
    return result;
}

int VT310::VT_G2_Inventory(int antenna, bool flag, int first, int second, int* count, int* outSecond,
                           unsigned char* buffer)
{
    using Member = int (*)(VT310*, int, bool, int, int, int*, int*, unsigned char*);
    const auto next = VT310_NEXT(Member, "_ZN5VT31015VT_G2_InventoryEibiiPiS0_Ph");
    CallScope scope;
    const std::string call = scope.recorded() ? inventoryCall(antenna, flag, first, second) : std::string();
    const int result =
        next != nullptr ? next(this, antenna, flag, first, second, count, outSecond, buffer) : kNoNextDefinition;
    if (scope.recorded())
        recording().write(resultLine(call, result, result >= 0 ? inventoryOutputsOf(count, outSecond, buffer) : ""));
    return result;
}

int VT310::VT_G2_Read(int antenna, int epcLength, unsigned char* epc, unsigned char bank, unsigned char start,
                      unsigned char byteCount, unsigned int password, int* length, unsigned char* data)
{
    using Member = int (*)(VT310*, int, int, unsigned char*, unsigned char, unsigned char, unsigned char,
                           unsigned int, int*, unsigned char*);
    const auto next = VT310_NEXT(Member, "_ZN5VT31010VT_G2_ReadEiiPhhhhjPiS0_");
    CallScope scope;
    const std::string call =
        scope.recorded() ? readCall(antenna, epcLength, epc, bank, start, byteCount, password) : std::string();
    const int result = next != nullptr
                           ? next(this, antenna, epcLength, epc, bank, start, byteCount, password, length, data)
                           : kNoNextDefinition;
    if (scope.recorded())
        recording().write(resultLine(call, result, result >= 0 ? readOutputsOf(length, data, byteCount) : ""));
    return result;
}

int VT310::VT_G2_Write(int antenna, int epcLength, unsigned char* epc, unsigned char bank, unsigned char start,
                       unsigned int password, int byteCount, unsigned char* data)
{
    using Member = int (*)(VT310*, int, int, unsigned char*, unsigned char, unsigned char, unsigned int, int,
                           unsigned char*);
    const auto next = VT310_NEXT(Member, "_ZN5VT31011VT_G2_WriteEiiPhhhjiS0_");
    CallScope scope;
    const std::string call = scope.recorded()
                                 ? writeCall(antenna, epcLength, epc, bank, start, password, byteCount, data)
                                 : std::string();
    const int result = next != nullptr ? next(this, antenna, epcLength, epc, bank, start, password, byteCount, data)
                                       : kNoNextDefinition;
    if (scope.recorded())
        recording().write(resultLine(call, result));
    return result;
}

int VT310::VT_G2_WriteEPC(int antenna, int epcLength, unsigned char* epc, unsigned int password)
{
    using Member = int (*)(VT310*, int, int, unsigned char*, unsigned int);
    const auto next = VT310_NEXT(Member, "_ZN5VT31014VT_G2_WriteEPCEiiPhj");
    CallScope scope;
    const std::string call = scope.recorded() ? writeEpcCall(antenna, epcLength, epc, password) : std::string();
    const int result = next != nullptr ? next(this, antenna, epcLength, epc, password) : kNoNextDefinition;
    if (scope.recorded())
        recording().write(resultLine(call, result));
    return result;
}

int VT310::VT_Buzzer(int a, int b, int c, int d)
{
    using Member = int (*)(VT310*, int, int, int, int);
    const auto next = VT310_NEXT(Member, "_ZN5VT3109VT_BuzzerEiiii");
    CallScope scope;
    const int result = next != nullptr ? next(this, a, b, c, d) : kNoNextDefinition;
    if (scope.recorded())
        recording().write(resultLine(buzzerCall(a, b, c, d), result));
    return result;
}

int VT310::VT_SCANReader(void (*callback)(int))
{
    using Member = int (*)(VT310*, void (*)(int));
    const auto next = VT310_NEXT(Member, "_ZN5VT31013VT_SCANReaderEPFviE");
    CallScope scope;
    if (next == nullptr) {
        if (scope.recorded())
            recording().write(resultLine(scanCall(), kNoNextDefinition));
        return kNoNextDefinition;
    }
    if (!scope.recorded())
        return next(this, callback);
    // The library gets a callback of ours that records each call back before it runs
    // the program's. A second scan while one runs, or no callback at all, goes to the
    // library as the program gave it.
    void (*idle)(int) = nullptr;
    const bool ours = callback != nullptr && g_programCallback.compare_exchange_strong(idle, callback);
    const int result = next(this, ours ? recordedCallback : callback);
    if (ours)
        g_programCallback.store(nullptr);
    recording().write(resultLine(scanCall(), result));
    return result;
}
