// SPDX-License-Identifier: MIT
// The simulated reader: class VT310 over a backend that answers its calls (backend.h).
//
// Its settings come from the environment, VT310_SIM_FIELD, VT310_SIM_TRACE and
// VT310_SIM_REPLAY; docs/simulator.md is their reference.
//
// This file is the library's core, the same for both backends: every entry point states
// its call (its trace text, its arguments, and where its outputs go) and hands it to one
// call path, which takes the library's mutex, asks the backend, writes the answer's
// outputs to the caller's buffers and traces the call, in that order. Scan mode runs one
// loop on a thread of its own, asking the backend for each callback. The backends are the
// field (field_backend.h) and a recording played back (replay.h).

#include "VT310.h"
#include "backend.h"
#include "field_backend.h"
#include "operations.h"
#include "replay.h"
#include "results.h"
#include "storage.h"
#include "trace_format.h"
#include "trace_writer.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

using namespace vt310sim;

namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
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
// commonly do: runs `scan` on such a thread and waits for it. False when no thread could
// be made.
bool runOnScanThread(void* (*scan)(void*), void* argument)
{
    constexpr size_t kScanThreadStackBytes = 256 * 1024;
    pthread_attr_t attributes;
    pthread_t thread;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kScanThreadStackBytes);
    const bool started = pthread_create(&thread, &attributes, scan, argument) == 0;
    if (started)
        pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    return started;
}

std::unique_ptr<Backend> backendFromEnvironment()
{
    const std::string recording = environment("VT310_SIM_REPLAY");
    if (!recording.empty())
        return std::make_unique<Replay>(recording);
    return std::make_unique<FieldBackend>(environment("VT310_SIM_FIELD"));
}

// Everything the library keeps between calls. Calls may come from the program's thread
// and from the scan thread, so the backend is asked under one mutex, never held while
// the program's callback runs.
class SimReader {
public:
    // One call other than the scan.
    int call(Request request, const CallPorts& ports)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        const Answer answer = m_backend->answer(request);
        std::string outputs;
        if (answer.hasOutputs)
            outputs = writeOutputs(request.operation, answer, ports);
        if (m_trace.enabled())
            m_trace.write(trace::callLine(request.callText, answer.resultText, outputs));
        return answer.result;
    }

    // The scan: its start, then on the scan thread one callback after another as the
    // backend gives them, then its end; the call is traced once it is over.
    int scan(Request request, void (*callback)(int))
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        Answer answer = m_backend->startScan(request);
        if (answer.result == VT310_OK) {
            guard.unlock();
            ScanRun run{*this, callback};
            const bool threadRan = runOnScanThread(scanThread, &run);
            guard.lock();
            answer = m_backend->endScan(threadRan);
        }
        if (m_trace.enabled())
            m_trace.write(trace::callLine(request.callText, answer.resultText, std::string()));
        return answer.result;
    }

private:
    struct ScanRun {
        SimReader& reader;
        void (*callback)(int);
    };

    static void* scanThread(void* argument)
    {
        const ScanRun& run = *static_cast<ScanRun*>(argument);
        run.reader.callBack(run.callback);
        return nullptr;
    }

    // Scan mode's one loop. The program's calls in a callback take the mutex themselves.
    void callBack(void (*callback)(int))
    {
        for (;;) {
            std::unique_lock<std::mutex> guard(m_mutex);
            const std::optional<ScanStep> step = m_backend->nextScanStep();
            guard.unlock();
            if (!step)
                return;
            if (step->pauseMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(step->pauseMs));
            if (m_trace.enabled())
                m_trace.write(trace::callbackLine(step->readerId));
            callback(step->readerId);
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
        if (!m_trace.enabled())  // the hex of a full buffer is the dearest part of a scan
            return std::string();
        if (operation == Operation::Inventory)
            return trace::inventoryOutputs(answer.firstOutput, answer.secondOutput, ports.bytes, copied);
        return trace::readOutputs(answer.firstOutput, ports.bytes, copied);
    }

    std::mutex m_mutex;
    // The trace may go to a terminal too; it is for reading, not for replaying.
    TraceWriter m_trace{environment("VT310_SIM_TRACE"), "vt310-sim: trace file", {environment("VT310_SIM_FIELD")},
                        storage::Devices::Accepted};
    const std::unique_ptr<Backend> m_backend = backendFromEnvironment();
};

SimReader& reader()
{
    static SimReader instance;
    return instance;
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

}  // namespace

VT310::VT310() = default;

int VT310::VT_USBHIDInitial()
{
    return reader().call(requestOf(Operation::Open, trace::openCall()), CallPorts::none());
}

int VT310::VT_USBHIDFree()
{
    return reader().call(requestOf(Operation::Release, trace::releaseCall()), CallPorts::none());
}

int VT310::VT_G2_Inventory(int antenna, bool flag, int first, int second, int* count, int* outSecond,
                           unsigned char* buffer)
{
    const CallPorts ports = CallPorts::inventory(count, outSecond, buffer);
    Request request = requestOf(Operation::Inventory, trace::inventoryCall(antenna, flag, first, second));
    request.outputsGiven = ports.given() && outSecond != nullptr;
    return reader().call(std::move(request), ports);
}

int VT310::VT_G2_Read(int antenna, int epcLength, unsigned char* epc, unsigned char bank,
                      unsigned char start, unsigned char byteCount, unsigned int password,
                      int* length, unsigned char* data)
{
    const CallPorts ports = CallPorts::read(length, data, byteCount);
    Request request =
        memoryRequestOf(Operation::Read, trace::readCall(antenna, epcLength, epc, bank, start, byteCount, password),
                        epcLength, epc, bank, start, password, byteCount);
    request.outputsGiven = ports.given();
    return reader().call(std::move(request), ports);
}

int VT310::VT_G2_Write(int antenna, int epcLength, unsigned char* epc, unsigned char bank,
                       unsigned char start, unsigned int password, int byteCount, unsigned char* data)
{
    Request request = memoryRequestOf(
        Operation::Write, trace::writeCall(antenna, epcLength, epc, bank, start, password, byteCount, data), epcLength,
        epc, bank, start, password, byteCount);
    request.data = data;
    return reader().call(std::move(request), CallPorts::none());
}

int VT310::VT_G2_WriteEPC(int antenna, int epcLength, unsigned char* epc, unsigned int password)
{
    Request request = requestOf(Operation::WriteEpc, trace::writeEpcCall(antenna, epcLength, epc, password));
    request.epcLength = epcLength;
    request.epc = epc;
    request.password = password;
    return reader().call(std::move(request), CallPorts::none());
}

int VT310::VT_Buzzer(int a, int b, int c, int d)
{
    return reader().call(requestOf(Operation::Buzzer, trace::buzzerCall(a, b, c, d)), CallPorts::none());
}

int VT310::VT_SCANReader(void (*callback)(int))
{
    Request request = requestOf(Operation::Scan, trace::scanCall());
    request.callbackGiven = callback != nullptr;
    return reader().scan(std::move(request), callback);
}
