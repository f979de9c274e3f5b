// SPDX-License-Identifier: MIT
// libvt310-record.so: preloaded in front of libvt310.so.1, it defines every member of
// class VT310, forwards each call to the next definition in the search order (the
// maker's library, the simulator or any other stand-in) and appends one line per call
// to the recording uhf-reader-record hands over (recording_handoff.h), in the
// simulator's trace format (trace_format.h) with each result as its number alone: only
// the simulator knows its causes. Without a recording's name it only forwards.
//
// Only the program's calls are recorded. A call made while another recorded call is in
// progress on the same thread is the library calling its own members through the
// interposed symbols: it is forwarded without a line. The program's scan callback runs
// as the program, whichever thread the library calls it on.
//
// No exception of the recorder's own leaves a member or the scan callback: a line that
// cannot be made (no memory for it, or anything else the recording throws) is lost as a
// line that cannot be written is, said once on standard error and told to
// uhf-reader-record, and the recording stops there, while the call still goes to the
// library and its result to the program. What the library or the program's callback
// throws passes through as it would without the recorder.

#include "VT310.h"
#include "printable.h"
#include "recording_handoff.h"
#include "settings.h"
#include "trace_format.h"
#include "trace_writer.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

using namespace vt310trace;
using vt310common::Setting;
using vt310common::settingValue;
namespace handoff = uhf::recording_handoff;

namespace {

// uhf-reader-record's descriptor of the recording, open across exec, when it is still
// the file the command checked (by its identity): the run records into that file,
// whatever its name names by now. -1 in a process that no longer has it (the program
// closed it, or started another program without it).
int checkedRecording()
{
    const int fd = handoff::descriptorNamedIn(handoff::kRecordingFdVariable);
    if (fd < 0 || !handoff::isFileWithId(fd, std::getenv(handoff::kFileIdVariable)))
        return -1;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY || (flags & O_APPEND) == 0)
        return -1;
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

// Whether a recording is asked for: without one the recorder only forwards.
bool recordingAsked()
{
    const char* path = std::getenv(handoff::kRecordingVariable);
    return path != nullptr && *path != '\0';
}

// The recording's writer once it is made, for giveUp, which must not make it.
std::atomic<vt310trace::TraceWriter*> g_writer{nullptr};
// Set once a line was lost for a cause of the recorder's own: no line is written after
// it, so that the recording holds every line up to the loss and none after a gap.
std::atomic<bool> g_gaveUp{false};

// The recording file: the one uhf-reader-record checked, or else opened by its name at
// the first line. Written one line per write() so that lines from the scan thread and
// the program's thread never interleave. A file that cannot be opened or written is
// reported once and recording stops; the program goes on, and uhf-reader-record hears
// of it (reportLostRecording). Its making may throw, and is tried again at the next call.
vt310trace::TraceWriter& recording()
{
    static vt310trace::TraceWriter instance = [] {
        const char* path = std::getenv(handoff::kRecordingVariable);
        // Recorded against the simulator, the recording never lands in its field file,
        // nor in its trace: both would write every call into that one file.
        return vt310trace::TraceWriter(
            path != nullptr ? path : "", "vt310-record: recording",
            {vt310storage::OwnedFile::named("the field file", settingValue(Setting::SimField)),
             vt310storage::OwnedFile::named("the simulator's trace", settingValue(Setting::SimTrace))},
            vt310storage::Devices::Refused);
    }();
    [[maybe_unused]] static const bool known = (g_writer.store(&instance), true);
    [[maybe_unused]] static const bool checkedTaken = [] {
        if (const int fd = checkedRecording(); fd >= 0)
            instance.adopt(fd);
        return true;
    }();
    // Recorded in front of the simulator replaying a recording, never onto that recording
    // (by any name of it): it would grow by every run that replays it.
    [[maybe_unused]] static const bool replayedRefused = [] {
        const std::string replayed = settingValue(Setting::SimReplay);
        struct stat status {};
        if (!replayed.empty() && ::stat(replayed.c_str(), &status) == 0)
            instance.refuse(vt310storage::OwnedFile::identifiedBy("the recording being replayed", status));
        return true;
    }();
    return instance;
}

// uhf-reader-record's status pipe: told once, with one byte, that a line of the
// recording was lost, so that the command's exit status says so. A descriptor that is no
// pipe (the program closed it and opened something else) is left alone, and a pipe whose
// reader is gone raises no SIGPIPE.
void reportLostRecording()
{
    static std::atomic<bool> reported{false};
    if (reported.exchange(true))
        return;
    const int fd = handoff::descriptorNamedIn(handoff::kStatusFdVariable);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode))
        return;
    sigset_t pipeSignal, was;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &was);
    if (::write(fd, &handoff::kLineLost, 1) < 0 && errno == EPIPE) {
        const timespec now{0, 0};
        sigtimedwait(&pipeSignal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &was, nullptr);
}

// Appends a line to the recording; a line lost is reported. May throw.
void record(const std::string& line)
{
    if (g_gaveUp.load())
        return;
    vt310trace::TraceWriter& writer = recording();
    writer.write(line);
    if (writer.enabled() && !writer.active())
        reportLostRecording();
}

// Stops the recording for a line that could not be made, said once on standard error as
// a line that could not be written is, without allocating: there may be no memory.
void giveUp(const char* cause) noexcept
{
    if (!recordingAsked() || g_gaveUp.exchange(true))
        return;
    if (vt310trace::TraceWriter* writer = g_writer.load()) {
        try {
            writer->abandon(cause);
        } catch (...) {
            std::fprintf(stderr, "vt310-record: recording: %s\n", cause);
        }
    } else {
        // No writer yet: the name, when the recording has one, is escaped as the writer's
        // is, when memory allows.
        try {
            const std::string name = vt310common::settingValue(vt310common::Setting::Record);
            if (name.empty())
                std::fprintf(stderr, "vt310-record: recording: %s\n", cause);
            else
                std::fprintf(stderr, "vt310-record: recording '%s': %s\n", vt310common::printable(name).c_str(),
                             cause);
        } catch (...) {
            std::fprintf(stderr, "vt310-record: recording: %s\n", cause);
        }
    }
    reportLostRecording();
}

// Runs a part of the recorder's own work on a line: whatever it throws gives the
// recording up rather than leave the member. False when it threw.
template <typename Work>
bool guarded(Work work) noexcept
{
    try {
        work();
        return true;
    } catch (const std::bad_alloc&) {
        giveUp("out of memory for a line");
    } catch (const std::exception& error) {
        // A buffer of its own: the exception may be the last of the memory.
        char cause[256];
        if (std::snprintf(cause, sizeof cause, "a line could not be made: %s", error.what()) < 0)
            giveUp("a line could not be made");
        else
            giveUp(cause);
    } catch (...) {
        giveUp("a line could not be made");
    }
    return false;
}

// Whether lines are still recorded: a recording asked for, and none lost so far.
bool recordingActive() noexcept
{
    bool active = false;
    return !g_gaveUp.load() && guarded([&] { active = recording().active(); }) && active;
}

// How many interposed calls are in progress on this thread.
thread_local int t_callDepth = 0;

// One interposed call: recorded when it is the program's own and a recording is made.
class CallScope {
public:
    CallScope() noexcept : m_recorded(t_callDepth == 0 && recordingActive()) { ++t_callDepth; }
    ~CallScope() { --t_callDepth; }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
    bool recorded() const { return m_recorded; }

private:
    bool m_recorded;
};

// The pointer-to-member type of a member of VT310, and the plain function that the
// Itanium C++ ABI makes of it: the object comes first, then the member's arguments.
template <typename Member>
struct MemberTraits;
template <typename Result, typename... Arguments>
struct MemberTraits<Result (VT310::*)(Arguments...)> {
    using Function = Result (*)(VT310*, Arguments...);
};

// The symbol of a member as the linker knows it, read off this library's own definition
// of it: no mangled name is written by hand, and none can go stale.
template <auto Member>
const char* symbolOf()
{
    // A pointer to a non-virtual member holds the function's address first.
    struct Raw {
        void* address;
        std::ptrdiff_t adjustment;
    };
    static_assert(sizeof(Member) == sizeof(Raw));
    Raw raw;
    const auto member = Member;
    std::memcpy(&raw, &member, sizeof raw);
    Dl_info info{};
    return dladdr(raw.address, &info) != 0 ? info.dli_sname : nullptr;
}

// The next definition of a member after this library, looked up once.
template <auto Member>
typename MemberTraits<decltype(Member)>::Function nextDefinition()
{
    using Function = typename MemberTraits<decltype(Member)>::Function;
    static std::atomic<void*> cache{nullptr};
    void* address = cache.load(std::memory_order_acquire);
    if (address == nullptr) {
        const char* symbol = symbolOf<Member>();
        address = symbol != nullptr ? dlsym(RTLD_NEXT, symbol) : nullptr;
        if (address == nullptr) {
            const char* error = dlerror();
            std::fprintf(stderr, "vt310-record: no library after this one defines %s%s%s\n",
                         symbol != nullptr ? symbol : "a member of VT310", error != nullptr ? ": " : "",
                         error != nullptr ? error : "");
        }
        cache.store(address, std::memory_order_release);
    }
    return reinterpret_cast<Function>(address);
}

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
    guarded([&] { record(callbackLine(readerId)); });
    void (*callback)(int) = g_programCallback.load();
    // The reader calls made in the callback are the program's, also when the library
    // calls back on the thread that is inside VT_SCANReader.
    const int depth = t_callDepth;
    t_callDepth = 0;
    if (callback != nullptr)
        callback(readerId);
    t_callDepth = depth;
}

// One reader call: forwarded to the next definition (or answered as with no reader when
// there is none) and, when it is the program's own, recorded as `call` (made before the
// call, as the arguments were) with its result and, on success, `outputs` (made after).
template <auto Member, typename Call, typename Outputs, typename... Arguments>
int forward(VT310* self, Call call, Outputs outputs, Arguments... arguments)
{
    const auto next = nextDefinition<Member>();
    CallScope scope;
    std::string callText;
    const bool recorded = scope.recorded() && guarded([&] { callText = call(); });
    const int result = next != nullptr ? next(self, arguments...) : kNoNextDefinition;
    if (recorded)
        guarded([&] { record(resultLine(callText, result, result >= 0 ? outputs() : std::string())); });
    return result;
}

std::string noOutputs()
{
    return std::string();
}

// The symbol of the constructor VT310(): a constructor's address cannot be taken, so it
// is made from a member's symbol, "_ZN" <class> <member> "E..." in the Itanium ABI: the
// class's part, then "C1" (the complete-object constructor) and "Ev" (no arguments).
// Written into `symbol` without allocating; false when it cannot be made.
template <std::size_t Size>
bool constructorSymbol(char (&symbol)[Size]) noexcept
{
    const char* member = symbolOf<&VT310::VT_USBHIDInitial>();
    if (member == nullptr || std::strncmp(member, "_ZN", 3) != 0)
        return false;
    const char* name = member + 3;
    char* end = nullptr;
    const unsigned long length = std::strtoul(name, &end, 10);
    if (end == name || std::strlen(end) < length)
        return false;
    const int classPart = static_cast<int>(static_cast<std::size_t>(end - member) + length);
    const int written = std::snprintf(symbol, Size, "%.*sC1Ev", classPart, member);
    return written > 0 && static_cast<std::size_t>(written) < Size;
}

}  // namespace

VT310::VT310()
{
    // No line: the constructor is no reader call. The class has no data members, so a
    // library without a constructor of its own leaves nothing unset.
    using Constructor = void (*)(VT310*);
    static void* const next = [] {
        char symbol[256];
        return constructorSymbol(symbol) ? dlsym(RTLD_NEXT, symbol) : nullptr;
    }();
    if (next != nullptr)
        reinterpret_cast<Constructor>(next)(this);
}

int VT310::VT_USBHIDInitial()
{
    return forward<&VT310::VT_USBHIDInitial>(this, openCall, noOutputs);
}

int VT310::VT_USBHIDFree()
{
    return forward<&VT310::VT_USBHIDFree>(this, releaseCall, noOutputs);
}

int VT310::VT_G2_Inventory(int antenna, bool flag, int first, int second, int* count, int* outSecond,
                           unsigned char* buffer)
{
    return forward<&VT310::VT_G2_Inventory>(
        this, [&] { return inventoryCall(antenna, flag, first, second); },
        [&] { return inventoryOutputsOf(count, outSecond, buffer); }, antenna, flag, first, second, count, outSecond,
        buffer);
}

int VT310::VT_G2_Read(int antenna, int epcLength, unsigned char* epc, unsigned char bank, unsigned char start,
                      unsigned char byteCount, unsigned int password, int* length, unsigned char* data)
{
    return forward<&VT310::VT_G2_Read>(
        this, [&] { return readCall(antenna, epcLength, epc, bank, start, byteCount, password); },
        [&] { return readOutputsOf(length, data, byteCount); }, antenna, epcLength, epc, bank, start, byteCount,
        password, length, data);
}

int VT310::VT_G2_Write(int antenna, int epcLength, unsigned char* epc, unsigned char bank, unsigned char start,
                       unsigned int password, int byteCount, unsigned char* data)
{
    return forward<&VT310::VT_G2_Write>(
        this, [&] { return writeCall(antenna, epcLength, epc, bank, start, password, byteCount, data); }, noOutputs,
        antenna, epcLength, epc, bank, start, password, byteCount, data);
}

int VT310::VT_G2_WriteEPC(int antenna, int epcLength, unsigned char* epc, unsigned int password)
{
    return forward<&VT310::VT_G2_WriteEPC>(
        this, [&] { return writeEpcCall(antenna, epcLength, epc, password); }, noOutputs, antenna, epcLength, epc,
        password);
}

int VT310::VT_Buzzer(int a, int b, int c, int d)
{
    return forward<&VT310::VT_Buzzer>(this, [&] { return buzzerCall(a, b, c, d); }, noOutputs, a, b, c, d);
}

int VT310::VT_SCANReader(void (*callback)(int))
{
    const auto next = nextDefinition<&VT310::VT_SCANReader>();
    CallScope scope;
    if (next == nullptr) {
        if (scope.recorded())
            guarded([&] { record(resultLine(scanCall(), kNoNextDefinition)); });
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
    guarded([&] { record(resultLine(scanCall(), result)); });
    return result;
}
