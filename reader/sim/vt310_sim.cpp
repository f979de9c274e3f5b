// SPDX-License-Identifier: MIT
// The simulated reader: class VT310 over a backend that answers its calls (backend.h).
//
// Its settings come from the environment, VT310_SIM_FIELD, VT310_SIM_FIELD_ORIGIN,
// VT310_SIM_TRACE, VT310_SIM_REPLAY and VT310_SIM_REPLAY_STATUS, read at every
// VT_USBHIDInitial that finds the reader free, so that a test may give each open a field
// (or a trace, or a recording) of its own; docs/simulator.md is their reference.
//
// This file is the library's core, the same for both backends: every entry point states
// its call (its trace text, its arguments, and where its outputs go) and hands it to one
// call path, which takes the library's mutex, asks the backend, writes the answer's
// outputs to the caller's buffers and traces the call, in that order. Scan mode runs one
// loop on a thread of its own, asking the backend for each callback. The backends are the
// field (field_backend.h) and a recording played back (replay.h). A call that runs out
// of memory, or a scan that gets no thread, fails as NO_RESOURCES with one line on
// standard error: no std::bad_alloc leaves the library.
//
// The library's state is made once and never destroyed: a program may return from main
// or call exit while threads of its own, or a scan, still call it, and those calls must
// find it whole. What must happen when the program ends (a replay saying how far it went)
// is done by a step run at exit that waits for the state a bounded time only.

#include "VT310.h"
#include "backend.h"
#include "field_backend.h"
#include "operations.h"
#include "printable.h"
#include "replay.h"
#include "results.h"
#include "settings.h"
#include "log_file.h"
#include "trace_format.h"
#include "trace_writer.h"

#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <thread>

using namespace vt310common;
using namespace vt310field;
namespace trace = vt310trace;

using namespace vt310sim;

namespace {

// The settings of the environment, as one open reads them.
struct Settings {
    std::string field;
    std::string fieldOrigin;  // the file the field is a fresh copy of, for messages
    std::string trace;
    std::string replay;
    std::string replayStatus;

    static Settings read()
    {
        return {settingValue(Setting::SimField), settingValue(Setting::SimFieldOrigin),
                settingValue(Setting::SimTrace), settingValue(Setting::SimReplay),
                settingValue(Setting::SimReplayStatus)};
    }
    bool operator==(const Settings& other) const
    {
        return field == other.field && fieldOrigin == other.fieldOrigin && trace == other.trace &&
               replay == other.replay && replayStatus == other.replayStatus;
    }
    bool operator!=(const Settings& other) const { return !(*this == other); }
};

// A VT310_SIM_ variable that is none of the settings is most likely one misspelt, which
// would otherwise leave the simulator on its defaults without a word: each is named once
// a process on standard error, with the settings there are. Called under the library's
// mutex.
void warnOfUnknownSettings()
{
    // Never destroyed, as the rest of the library's state (see SimReader).
    static std::set<std::string>* const named = new std::set<std::string>;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        if (variable.substr(0, kSimulatorSettingPrefix.size()) != kSimulatorSettingPrefix)
            continue;
        const std::string name(variable.substr(0, variable.find('=')));
        if (isSimulatorSetting(name) || !named->insert(name).second)
            continue;
        std::fprintf(stderr, "vt310-sim: %s is not a setting of the simulator (%s); it is ignored\n",
                     printable(name).c_str(), simulatorSettingNames().c_str());
    }
}

// Where a call's outputs go: an inventory's count, second output and buffer, a read's
// length and data, each buffer with the most bytes the caller's takes.
struct CallPorts {
    int* firstOutput = nullptr;
    int* secondOutput = nullptr;
    unsigned char* bytes = nullptr;
    int byteBound = 0;

    static CallPorts none() { return {}; }
    static CallPorts inventory(int* count, int* second, unsigned char* buffer)
    {
        return {count, second, buffer, VT310_INVENTORY_BUFFER_BYTES};
    }
    static CallPorts read(int* length, unsigned char* data, int byteCount) { return {length, nullptr, data, byteCount}; }
    bool given() const { return firstOutput != nullptr && bytes != nullptr; }
};

// Scan mode calls back from a thread of its own with a small stack, as reader libraries
// commonly do: runs `scan` on such a thread and waits for it. 0, or the error number of
// a thread that could not be made (EAGAIN: out of threads or of memory for its stack).
int runOnScanThread(void* (*scan)(void*), void* argument)
{
    constexpr size_t kScanThreadStackBytes = size_t{256} * 1024;
    pthread_attr_t attributes;
    pthread_t thread;
    int error = pthread_attr_init(&attributes);
    if (error != 0)
        return error;
    error = pthread_attr_setstacksize(&attributes, kScanThreadStackBytes);
    if (error == 0)
        error = pthread_create(&thread, &attributes, scan, argument);
    if (error == 0)
        pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    return error;
}

// A call that the simulator cannot carry out for want of memory or of a thread fails
// with a result of its own, and standard error says so in one line, written without
// allocating: there may be no memory for it.
void reportNoResources(Operation operation, const char* what, const char* detail = nullptr)
{
    const std::string_view name = operationInfo(operation).traceName;
    std::fprintf(stderr, "vt310-sim: %.*s: %s%s%s; the call fails\n", static_cast<int>(name.size()), name.data(),
                 what, detail != nullptr ? ": " : "", detail != nullptr ? detail : "");
}

Answer noResources()
{
    Answer answer;
    answer.result = VT310_ERR_NO_RESOURCES;
    try {
        answer.resultText = trace::resultText(answer.result, false);
    } catch (const std::bad_alloc&) {
    }
    return answer;
}

// Everything the library keeps between calls. Calls may come from the program's thread
// and from the scan thread, so the backend is asked under one mutex, never held while
// the program's callback runs. There is one, made on the first call and never destroyed
// (reader()).
class SimReader {
public:
    SimReader() { take(Settings::read()); }

    // When the program ends: the backend says how it ended, as when it is given up, and
    // is kept for the calls of threads still running. A thread in the middle of a call
    // holds the mutex for a moment only; one that holds it for longer than the wait here
    // (stopped in a debugger, say) leaves the ending unsaid rather than the program hung.
    void end()
    {
        constexpr int kAttempts = 5000;
        constexpr auto kPause = std::chrono::milliseconds(1);
        std::unique_lock<std::mutex> guard(m_mutex, std::defer_lock);
        for (int attempt = 0; !guard.try_lock(); ++attempt) {
            if (attempt == kAttempts) {
                if (m_replaying.load())
                    std::fputs("vt310-sim: replay: a call was still under way when the program ended; how the "
                               "replay ended is not said\n",
                               stderr);
                return;
            }
            std::this_thread::sleep_for(kPause);
        }
        sayEnding();
    }

    // One call other than the scan.
    int call(Request request, const CallPorts& ports)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (request.operation == Operation::Open && !m_backend->holdsReader()) {
            warnOfUnknownSettings();
            const Settings now = Settings::read();
            if (now != m_settings)
                take(now);
        }
        Answer answer;
        std::string outputs;
        try {
            answer = m_backend->answer(request);
            if (answer.hasOutputs)
                outputs = writeOutputs(request.operation, answer, ports);
        } catch (const std::bad_alloc&) {
            reportNoResources(request.operation, "out of memory");
            answer = noResources();
            outputs.clear();
        }
        traceCall(request.callText, answer.resultText, outputs);
        return answer.result;
    }

    // The scan: its start, then on the scan thread one callback after another as the
    // backend gives them, then its end; the call is traced once it is over. A scan thread
    // that cannot be made, or that runs out of memory, fails the scan for want of
    // resources.
    int scan(Request request, void (*callback)(int))
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        Answer answer;
        try {
            answer = m_backend->startScan(request);
        } catch (const std::bad_alloc&) {
            reportNoResources(Operation::Scan, "out of memory");
            answer = noResources();
        }
        if (answer.result == VT310_OK) {
            guard.unlock();
            ScanRun run{*this, callback, false};
            const int threadError = runOnScanThread(scanThread, &run);
            guard.lock();
            try {
                answer = m_backend->endScan(threadError == 0);
            } catch (const std::bad_alloc&) {
                run.outOfMemory = true;
            }
            if (threadError != 0) {
                reportNoResources(Operation::Scan, "cannot start the scan thread", std::strerror(threadError));
                answer = noResources();
            } else if (run.outOfMemory) {
                reportNoResources(Operation::Scan, "out of memory");
                answer = noResources();
            }
        }
        traceCall(request.callText, answer.resultText, std::string());
        return answer.result;
    }

private:
    // Makes the backend and the trace the settings ask for. Made whole before either
    // takes the place of the ones before: memory that runs out on the way leaves those.
    void take(const Settings& settings)
    {
        // The trace may go to a terminal too; it is for reading, not for replaying.
        auto trace = std::make_unique<trace::TraceWriter>(settings.trace, "vt310-sim: trace file",
                                                          std::vector{vt310storage::OwnedFile::named("the field file",
                                                                                                settings.field)},
                                                          vt310storage::Devices::Accepted);
        std::unique_ptr<Backend> backend;
        if (settings.replay.empty()) {
            backend = std::make_unique<FieldBackend>(settings.field, settings.fieldOrigin);
        } else {
            auto replay = std::make_unique<Replay>(settings.replay);
            // A trace onto the recording would grow it by every run that replays it.
            dev_t device = 0;
            ino_t inode = 0;
            if (replay->fileIdentity(device, inode))
                trace->refuse(vt310storage::OwnedFile::identifiedBy("the recording being replayed", device, inode));
            backend = std::move(replay);
        }
        sayEnding();
        m_settings = settings;
        m_trace = std::move(trace);
        m_backend = std::move(backend);
        m_endingSaid = false;
        m_replaying = !settings.replay.empty();
    }

    // The backend says how it ended, once, as it is given up or the program ends: a
    // replay how far it went, on standard error when recorded calls were left, and as one
    // line in VT310_SIM_REPLAY_STATUS when that names a file (uhf-reader-demo-sim's,
    // which fails a run whose replay did not end complete).
    void sayEnding()
    {
        if (!m_backend || m_endingSaid)
            return;
        m_endingSaid = true;
        std::string ending;
        try {
            ending = m_backend->ending();
        } catch (const std::bad_alloc&) {
            ending = "unknown: out of memory";
        }
        if (ending.empty() || m_settings.replayStatus.empty())
            return;
        // Appended as a log is, through the same writer as the trace: one whole line, a
        // failure said once on standard error.
        try {
            trace::TraceWriter status(m_settings.replayStatus, "vt310-sim: replay status file",
                                      std::vector{vt310storage::OwnedFile::named("the field file", m_settings.field)},
                                      vt310storage::Devices::Refused);
            status.write(ending);
        } catch (const std::bad_alloc&) {
            std::fputs("vt310-sim: replay status file: out of memory; not written\n", stderr);
        }
    }

    struct ScanRun {
        SimReader& reader;
        void (*callback)(int);
        bool outOfMemory;  // the scan thread ran out of memory, which ended the scan
    };

    static void* scanThread(void* argument)
    {
        ScanRun& run = *static_cast<ScanRun*>(argument);
        run.outOfMemory = !run.reader.callBack(run.callback);
        return nullptr;
    }

    // Scan mode's one loop. The program's calls in a callback take the mutex themselves.
    // False when it ran out of memory, which ends the scan: also when the program's
    // callback did, since no exception may leave the thread (that would abort the
    // program).
    bool callBack(void (*callback)(int))
    {
        for (;;) {
            try {
                std::unique_lock<std::mutex> guard(m_mutex);
                const std::optional<ScanStep> step = m_backend->nextScanStep();
                guard.unlock();
                if (!step)
                    return true;
                if (step->pauseMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(step->pauseMs));
                if (m_trace->enabled())
                    m_trace->write(trace::callbackLine(step->readerId));
                callback(step->readerId);
            } catch (const std::bad_alloc&) {
                return false;
            }
        }
    }

    // Traces a finished call. A line there is no memory to make stops the trace: a trace
    // with a line missing would not replay.
    void traceCall(const std::string& callText, const std::string& resultText, const std::string& outputs)
    {
        if (!m_trace->enabled())
            return;
        try {
            m_trace->write(trace::callLine(callText, resultText, outputs));
        } catch (const std::bad_alloc&) {
            m_trace->abandon("out of memory for a line");
        }
    }

    // Writes an answer's outputs to the caller's buffers, each as far as it takes them;
    // the trace's text of what was written.
    std::string writeOutputs(Operation operation, const Answer& answer, const CallPorts& ports)
    {
        if (ports.firstOutput != nullptr)
            *ports.firstOutput = answer.firstOutput;
        if (ports.secondOutput != nullptr)
            *ports.secondOutput = answer.secondOutput;
        int copied = 0;
        if (ports.bytes != nullptr) {
            copied = std::min(static_cast<int>(answer.bytes.size()), ports.byteBound);
            std::copy_n(answer.bytes.begin(), copied, ports.bytes);
        }
        if (!m_trace->enabled())  // the hex of a full buffer is the dearest part of a scan
            return std::string();
        if (operation == Operation::Inventory)
            return trace::inventoryOutputs(answer.firstOutput, answer.secondOutput, ports.bytes, copied);
        return trace::readOutputs(answer.firstOutput, ports.bytes, copied);
    }

    std::mutex m_mutex;
    Settings m_settings;  // those the backend and the trace were made for
    std::unique_ptr<trace::TraceWriter> m_trace;
    std::unique_ptr<Backend> m_backend;
    bool m_endingSaid = false;  // by the backend now in place
    std::atomic<bool> m_replaying{false};  // the backend is a replay: read at exit without the mutex
};

SimReader* theReader = nullptr;

void endAtExit()
{
    theReader->end();
}

// Made on the first call, by one thread whatever others do; never destroyed (nor
// reported as a leak: this pointer reaches it), so that no call finds it gone however
// the program ends.
SimReader& reader()
{
    static SimReader* const instance = [] {
        theReader = new SimReader;
        if (std::atexit(endAtExit) != 0)
            std::fputs("vt310-sim: cannot take a step at exit; a replay's end goes unreported\n", stderr);
        return theReader;
    }();
    return *instance;
}

Request requestOf(Operation operation, std::string callText)
{
    Request request;
    request.operation = operation;
    request.callText = std::move(callText);
    return request;
}

// A call that addresses a tag's memory: a read or a write.
Request memoryRequestOf(Operation operation, std::string callText, int epcLength, unsigned char* epc,
                        unsigned char bank, unsigned char start, unsigned int password, int byteCount)
{
    Request request = requestOf(operation, std::move(callText));
    request.epcLength = epcLength;
    request.epc = epc;
    request.bank = bank;
    request.start = start;
    request.password = password;
    request.byteCount = byteCount;
    return request;
}

// Runs an entry point: the memory its request, or the library's first set-up, needs may
// run out as well, which fails the call the same way (untraced: no line can be made).
template <typename Body>
int guarded(Operation operation, Body body)
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        reportNoResources(operation, "out of memory");
        return VT310_ERR_NO_RESOURCES;
    }
}

}  // namespace

VT310::VT310() = default;

int VT310::VT_USBHIDInitial()
{
    return guarded(Operation::Open, [&] {
        return reader().call(requestOf(Operation::Open, trace::openCall()), CallPorts::none());
    });
}

int VT310::VT_USBHIDFree()
{
    return guarded(Operation::Release, [&] {
        return reader().call(requestOf(Operation::Release, trace::releaseCall()), CallPorts::none());
    });
}

int VT310::VT_G2_Inventory(int antenna, bool flag, int first, int second, int* count, int* outSecond,
                           unsigned char* buffer)
{
    return guarded(Operation::Inventory, [&] {
        const CallPorts ports = CallPorts::inventory(count, outSecond, buffer);
        Request request = requestOf(Operation::Inventory, trace::inventoryCall(antenna, flag, first, second));
        request.outputsGiven = ports.given() && outSecond != nullptr;
        return reader().call(std::move(request), ports);
    });
}

int VT310::VT_G2_Read(int antenna, int epcLength, unsigned char* epc, unsigned char bank,
                      unsigned char start, unsigned char byteCount, unsigned int password,
                      int* length, unsigned char* data)
{
    return guarded(Operation::Read, [&] {
        const CallPorts ports = CallPorts::read(length, data, byteCount);
        Request request = memoryRequestOf(
            Operation::Read, trace::readCall(antenna, epcLength, epc, bank, start, byteCount, password), epcLength,
            epc, bank, start, password, byteCount);
        request.outputsGiven = ports.given();
        return reader().call(std::move(request), ports);
    });
}

int VT310::VT_G2_Write(int antenna, int epcLength, unsigned char* epc, unsigned char bank,
                       unsigned char start, unsigned int password, int byteCount, unsigned char* data)
{
    return guarded(Operation::Write, [&] {
        Request request = memoryRequestOf(
            Operation::Write, trace::writeCall(antenna, epcLength, epc, bank, start, password, byteCount, data),
            epcLength, epc, bank, start, password, byteCount);
        request.data = data;
        return reader().call(std::move(request), CallPorts::none());
    });
}

int VT310::VT_G2_WriteEPC(int antenna, int epcLength, unsigned char* epc, unsigned int password)
{
    return guarded(Operation::WriteEpc, [&] {
        Request request = requestOf(Operation::WriteEpc, trace::writeEpcCall(antenna, epcLength, epc, password));
        request.epcLength = epcLength;
        request.epc = epc;
        request.password = password;
        return reader().call(std::move(request), CallPorts::none());
    });
}

int VT310::VT_Buzzer(int a, int b, int c, int d)
{
    return guarded(Operation::Buzzer, [&] {
        return reader().call(requestOf(Operation::Buzzer, trace::buzzerCall(a, b, c, d)), CallPorts::none());
    });
}

int VT310::VT_SCANReader(void (*callback)(int))
{
    return guarded(Operation::Scan, [&] {
        Request request = requestOf(Operation::Scan, trace::scanCall());
        request.callbackGiven = callback != nullptr;
        return reader().scan(std::move(request), callback);
    });
}
