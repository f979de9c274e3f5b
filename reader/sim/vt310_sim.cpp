// SPDX-License-Identifier: MIT
// The simulated reader: class VT310 over a field of Gen2 tags.
//
// Settings, read from the environment:
//   VT310_SIM_FIELD  a JSON field file; without it a built-in field of two tags lives
//                    in memory for the run. Changes that succeed are saved to the file.
//   VT310_SIM_TRACE  a file to which every call is appended as one line.
//   VT310_SIM_REPLAY a recording (replay.h) that answers every call instead of the field:
//                    no field file is read and the reader is not claimed.
//
// Every entry point goes through one call path (SimReader::call): the library's mutex,
// the open check or the claim, a failure the field file injects, the operation's own
// body, and the trace line, in that order; in a replay, the recorded line instead of
// all but the mutex and the trace. The entry points only describe their arguments for
// the trace, say where their outputs go, and supply the Gen2 behaviour.
//
// Like a USB device claimed by one program, a reader backed by a field file is held by
// one process from open to release (and for a whole scan): the field file's lock
// (storage.h). A field whose lock can be neither taken nor made (a read-only place) is
// still read; a change to it fails as a storage error.

#include "VT310.h"
#include "field.h"
#include "field_file.h"
#include "operations.h"
#include "replay.h"
#include "results.h"
#include "storage.h"
#include "trace_format.h"
#include "trace_writer.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

using namespace vt310sim;

namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// What an operation's body sees: the lock of the call path, which scan mode lets go of
// while it calls back, and the outputs for the trace line.
struct CallContext {
    std::unique_lock<std::mutex>& guard;
    std::string outputs;
};

// Where a call's outputs go, for a replay to write what the recording says: an
// inventory's count, second output and buffer, a read's length and data, each buffer
// with the most bytes the caller's takes; and scan mode's callback.
struct CallPorts {
    int* firstOutput = nullptr;
    int* secondOutput = nullptr;
    unsigned char* bytes = nullptr;
    int byteBound = 0;
    void (*callback)(int) = nullptr;

    static CallPorts none() { return {}; }
    static CallPorts inventory(int* count, int* second, unsigned char* buffer)
    {
        return {count, second, buffer, VT310_INVENTORY_BUFFER_BYTES, nullptr};
    }
    static CallPorts read(int* length, unsigned char* data, int byteCount)
    {
        return {length, nullptr, data, byteCount, nullptr};
    }
    static CallPorts scan(void (*callback)(int)) { return {nullptr, nullptr, nullptr, 0, callback}; }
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

// Everything the library keeps between calls. Calls may come from the program's thread
// and from the scan thread, so the state is guarded by one mutex, never held while the
// program's callback runs.
class SimReader {
public:
    std::mutex mutex;
    const std::string fieldPath = environment("VT310_SIM_FIELD");
    // The trace may go to a terminal too; it is for reading, not for replaying.
    TraceWriter trace{environment("VT310_SIM_TRACE"), "vt310-sim: trace file", {fieldPath}, storage::Devices::Accepted};
    Replay replay{environment("VT310_SIM_REPLAY")};
    Field field;
    bool builtinLoaded = false;
    bool open = false;       // opened by the program
    bool scanning = false;   // held by scan mode
    int scanCall = 0;        // the callback now running, counted from 1

    bool held() const { return open || scanning; }

    // One call, in a fixed order: open check or claim, injected failure, body, trace.
    // `body` returns the result and may fill the context's outputs. In a replay the
    // recording answers instead, through `ports`.
    template <typename Body>
    int call(Operation operation, const std::string& callText, const CallPorts& ports, Body&& body)
    {
        const OperationInfo& info = operationInfo(operation);
        if (replay.enabled())
            return info.operation == Operation::Scan ? replayedScan(callText, ports.callback)
                                                     : replayed(info, callText, ports);
        std::unique_lock<std::mutex> guard(mutex);
        CallContext context{guard, {}};
        bool injected = false;
        int result = admit(info);
        if (result == VT310_OK) {
            if (const std::optional<int> forced = forcedResult(info)) {
                result = *forced;
                injected = true;
            } else {
                result = body(context);
            }
            // A failing release still lets go of the device, as closing a handle does.
            if (info.releasesReader)
                open = false;
        }
        // The reader stays claimed exactly as long as it is open or scanning.
        if (!held())
            unclaim();
        if (trace.enabled())
            trace.write(trace::callLine(callText, trace::resultText(result, injected), context.outputs));
        return result;
    }

    int findTag(int epcLength, const unsigned char* epc) const
    {
        if (epcLength < 0 || epcLength > kMaxEpcArgumentBytes || (epcLength > 0 && epc == nullptr))
            return -1;
        const QByteArray wanted(reinterpret_cast<const char*>(epc), epcLength);
        for (int i = 0; i < field.tags.size(); ++i) {
            if (field.tags[i].epc == wanted)
                return i;
        }
        return -1;
    }

    // Keeps a change made to `changed`: saves the field file first, so that a change
    // that cannot be saved is not made at all.
    int commit(const Field& changed)
    {
        if (!fieldPath.empty()) {
            if (!lock) {
                report("cannot save: " + lockError + "; the change is not kept");
                return VT310_ERR_STORAGE;
            }
            QString error;
            if (!saveFieldFile(canonicalFieldPath, changed, error)) {
                report(error.toLocal8Bit().toStdString());
                return VT310_ERR_STORAGE;
            }
        }
        field = changed;
        return VT310_OK;
    }

private:
    // The scan thread of a replay: calls back while the recording has callback lines,
    // and ends with the scan's own line.
    struct ReplayedScan {
        SimReader& sim;
        const std::string& callText;
        void (*callback)(int);
        int result = VT310_OK;
        std::string resultText;
    };

    static void* replayedScanThread(void* argument)
    {
        ReplayedScan& scan = *static_cast<ReplayedScan*>(argument);
        scan.sim.runReplayedScan(scan);
        return nullptr;
    }

    void runReplayedScan(ReplayedScan& scan)
    {
        for (;;) {
            std::unique_lock<std::mutex> guard(mutex);
            const trace::ParsedLine* step = replay.takeScanStep(scan.callText, scan.callback != nullptr);
            if (step == nullptr || !step->isCallback) {
                scan.result = step != nullptr ? step->result : replay.failureResult();
                scan.resultText = step != nullptr ? step->resultText : trace::resultText(scan.result, false);
                return;
            }
            const int readerId = step->readerId;
            guard.unlock();  // the program's calls in the callback take their own lines
            if (trace.enabled())
                trace.write(trace::callbackLine(readerId));
            scan.callback(readerId);
        }
    }

    // A call answered by the recording: its result, and its outputs where the caller's
    // buffers take them.
    int replayed(const OperationInfo& info, const std::string& callText, const CallPorts& ports)
    {
        std::lock_guard<std::mutex> guard(mutex);
        const trace::ParsedLine* line = replay.take(callText);
        const int result = line != nullptr ? line->result : replay.failureResult();
        std::string outputs;
        if (line != nullptr && line->hasOutputs)
            outputs = writeOutputs(info, *line, ports);
        if (trace.enabled())
            trace.write(trace::callLine(callText, line != nullptr ? line->resultText : trace::resultText(result, false),
                                        outputs));
        return result;
    }

    // Writes the recorded outputs; the trace's text of what was written.
    static std::string writeOutputs(const OperationInfo& info, const trace::ParsedLine& line, const CallPorts& ports)
    {
        if (ports.firstOutput != nullptr)
            *ports.firstOutput = line.firstOutput;
        if (ports.secondOutput != nullptr)
            *ports.secondOutput = line.secondOutput;
        int copied = 0;
        if (ports.bytes != nullptr) {
            copied = std::min(static_cast<int>(line.bytes.size()), ports.byteBound);
            std::copy_n(line.bytes.begin(), copied, ports.bytes);
        }
        if (info.operation == Operation::Inventory)
            return trace::inventoryOutputs(line.firstOutput, line.secondOutput, ports.bytes, copied);
        return trace::readOutputs(line.firstOutput, ports.bytes, copied);
    }

    // Scan mode in a replay: the scan thread, with the small stack of a live scan, takes
    // the callback lines and calls back; the program's calls inside take theirs.
    int replayedScan(const std::string& callText, void (*callback)(int))
    {
        ReplayedScan scan{*this, callText, callback, VT310_OK, {}};
        if (!runOnScanThread(replayedScanThread, &scan)) {
            scan.result = VT310_ERR_NOT_ATTACHED;
            scan.resultText = trace::resultText(scan.result, false);
        }
        std::lock_guard<std::mutex> guard(mutex);
        if (trace.enabled())
            trace.write(trace::callLine(callText, scan.resultText, std::string()));
        return scan.result;
    }

    std::string canonicalFieldPath;  // of the field file while the reader is held
    std::unique_ptr<storage::FileLock> lock;  // none when the field is only read
    std::string lockError;                    // why there is none

    // The open check, or the claim of an operation that takes hold of the reader.
    int admit(const OperationInfo& info)
    {
        if (info.needsOpenReader && !held())
            return VT310_ERR_NOT_OPEN;
        switch (info.claim) {
        case Claim::None:
            return VT310_OK;
        case Claim::UntilRelease:
            if (open)
                return VT310_OK;
            break;
        case Claim::ForTheCall:
            if (scanning)
                return VT310_ERR_BUSY;
            if (open)
                return VT310_OK;
            break;
        }
        return claim();
    }

    // The result the field file forces on this call, if any.
    std::optional<int> forcedResult(const OperationInfo& info) const
    {
        if (info.operation == Operation::Inventory && scanning && field.scan.failInventoryOnCalls.contains(scanCall))
            return VT310_ERR_INJECTED;
        const auto it = field.inject.find(QString::fromLatin1(info.injectKey.data(), static_cast<int>(info.injectKey.size())));
        if (it == field.inject.end())
            return std::nullopt;
        return it.value();
    }

    // Claims the reader and loads its field. Returns VT310_OK or the cause of failure;
    // a field file that cannot be used is reported on standard error and leaves the
    // reader not attached.
    int claim()
    {
        if (fieldPath.empty()) {
            if (!builtinLoaded)
                field = builtinField();
            builtinLoaded = true;
            return field.attached ? VT310_OK : VT310_ERR_NOT_ATTACHED;
        }
        // The field file is looked at before its lock is made: a name that is no field
        // file (a folder, a device, a FIFO) leaves nothing beside it.
        const std::string canonical = storage::canonicalPath(fieldPath);
        struct stat status {};
        std::string error;
        if (canonical.empty()) {
            report(std::string("cannot read: ") + std::strerror(errno));
            return VT310_ERR_NOT_ATTACHED;
        }
        if (!storage::statRegularFile(canonical, status, error)) {
            report(error);
            return VT310_ERR_NOT_ATTACHED;
        }
        std::unique_ptr<storage::FileLock> fileLock;
        switch (storage::FileLock::acquire(canonical, status, fileLock, error)) {
        case storage::FileLock::Outcome::Held:
            // Only the holder saves, so a temporary file seen now was left by a killed save.
            ::unlink(storage::temporaryPathOf(canonical).c_str());
            break;
        case storage::FileLock::Outcome::Busy:
            return VT310_ERR_BUSY;
        case storage::FileLock::Outcome::CannotMake:
            // Nobody here can change the field either way: it is read without a lock.
            break;
        case storage::FileLock::Outcome::Failed:
            report(error);
            return VT310_ERR_NOT_ATTACHED;
        }
        QString loadError;
        Field loaded;
        if (!loadFieldFile(canonical, loaded, loadError)) {
            report(loadError.toLocal8Bit().toStdString());
            return VT310_ERR_NOT_ATTACHED;
        }
        if (!loaded.attached)
            return VT310_ERR_NOT_ATTACHED;
        field = loaded;
        canonicalFieldPath = canonical;
        lock = std::move(fileLock);
        lockError = error;
        return VT310_OK;
    }

    void unclaim() { lock.reset(); }

    void report(const std::string& what) const
    {
        std::fprintf(stderr, "vt310-sim: field file '%s': %s\n", fieldPath.c_str(), what.c_str());
    }
};

SimReader& reader()
{
    static SimReader instance;
    return instance;
}

struct ScanJob {
    void (*callback)(int);
    ScanSettings settings;
};

void* runScan(void* argument)
{
    const ScanJob& job = *static_cast<ScanJob*>(argument);
    SimReader& sim = reader();
    for (int round = 0; round < job.settings.rounds; ++round) {
        if (round > 0 && job.settings.pauseMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(job.settings.pauseMs));
        for (int readerId : job.settings.readers) {
            {
                std::lock_guard<std::mutex> guard(sim.mutex);
                ++sim.scanCall;
            }
            if (sim.trace.enabled())
                sim.trace.write(trace::callbackLine(readerId));
            job.callback(readerId);
        }
    }
    return nullptr;
}

}  // namespace

VT310::VT310() = default;

int VT310::VT_USBHIDInitial()
{
    SimReader& sim = reader();
    return sim.call(Operation::Open, trace::openCall(), CallPorts::none(), [&](CallContext&) {
        sim.open = true;
        return 1;
    });
}

int VT310::VT_USBHIDFree()
{
    return reader().call(Operation::Release, trace::releaseCall(), CallPorts::none(),
                         [](CallContext&) { return int(VT310_OK); });
}

int VT310::VT_G2_Inventory(int antenna, bool flag, int first, int second, int* count, int* outSecond,
                           unsigned char* buffer)
{
    SimReader& sim = reader();
    const std::string callText = trace::inventoryCall(antenna, flag, first, second);
    const CallPorts ports = CallPorts::inventory(count, outSecond, buffer);
    return sim.call(Operation::Inventory, callText, ports, [&](CallContext& context) {
        if (count == nullptr || outSecond == nullptr || buffer == nullptr)
            return int(VT310_ERR_BAD_ARGUMENT);
        // Records back to back; only the tags whose records fit are reported.
        int written = 0;
        int tags = 0;
        for (const Tag& tag : sim.field.tags) {
            if (written + 1 + tag.epc.size() > VT310_INVENTORY_BUFFER_BYTES)
                break;
            buffer[written] = static_cast<unsigned char>(tag.epc.size());
            std::copy(tag.epc.begin(), tag.epc.end(), buffer + written + 1);
            written += 1 + tag.epc.size();
            ++tags;
        }
        *count = tags;
        *outSecond = written;
        if (sim.trace.enabled())  // the hex of a full buffer is the dearest part of a scan
            context.outputs = trace::inventoryOutputs(tags, written, buffer, written);
        return int(VT310_OK);
    });
}

int VT310::VT_G2_Read(int antenna, int epcLength, unsigned char* epc, unsigned char bank,
                      unsigned char start, unsigned char byteCount, unsigned int password,
                      int* length, unsigned char* data)
{
    SimReader& sim = reader();
    const std::string callText = trace::readCall(antenna, epcLength, epc, bank, start, byteCount, password);
    return sim.call(Operation::Read, callText, CallPorts::read(length, data, byteCount), [&](CallContext& context) {
        if (length == nullptr || data == nullptr || bank != 3)
            return int(VT310_ERR_BAD_ARGUMENT);
        const int tagIndex = sim.findTag(epcLength, epc);
        if (tagIndex < 0)
            return int(VT310_ERR_NO_TAG);
        QByteArray bytes;
        const int result = readUser(sim.field.tags[tagIndex], start, byteCount, bytes);
        if (result < 0)
            return result;
        std::copy(bytes.begin(), bytes.end(), data);
        *length = sim.field.readLength.value_or(bytes.size());
        context.outputs = trace::readOutputs(*length, data, bytes.size());
        return result;
    });
}

int VT310::VT_G2_Write(int antenna, int epcLength, unsigned char* epc, unsigned char bank,
                       unsigned char start, unsigned int password, int byteCount, unsigned char* data)
{
    SimReader& sim = reader();
    const std::string callText = trace::writeCall(antenna, epcLength, epc, bank, start, password, byteCount, data);
    return sim.call(Operation::Write, callText, CallPorts::none(), [&](CallContext&) {
        const bool dataValid = byteCount >= 0 && byteCount <= kMaxUserBytes && (byteCount == 0 || data != nullptr);
        if (!dataValid || bank != 3)
            return int(VT310_ERR_BAD_ARGUMENT);
        const int tagIndex = sim.findTag(epcLength, epc);
        if (tagIndex < 0)
            return int(VT310_ERR_NO_TAG);
        Field changed = sim.field;
        const int result = writeUser(changed.tags[tagIndex], start,
                                     QByteArray(reinterpret_cast<const char*>(data), byteCount), password);
        return result == VT310_OK ? sim.commit(changed) : result;
    });
}

int VT310::VT_G2_WriteEPC(int antenna, int epcLength, unsigned char* epc, unsigned int password)
{
    SimReader& sim = reader();
    const std::string callText = trace::writeEpcCall(antenna, epcLength, epc, password);
    return sim.call(Operation::WriteEpc, callText, CallPorts::none(), [&](CallContext&) {
        const bool epcValid = epcLength >= 0 && epcLength <= kMaxEpcArgumentBytes && (epcLength == 0 || epc != nullptr);
        if (!epcValid)
            return int(VT310_ERR_BAD_ARGUMENT);
        if (sim.field.tags.isEmpty())
            return int(VT310_ERR_NO_TAG);
        // Without a selected tag every tag in the field would answer: refuse.
        if (sim.field.tags.size() > 1)
            return int(VT310_ERR_SEVERAL_TAGS);
        Field changed = sim.field;
        const int result = writeEpc(changed.tags[0], QByteArray(reinterpret_cast<const char*>(epc), epcLength), password);
        return result == VT310_OK ? sim.commit(changed) : result;
    });
}

int VT310::VT_Buzzer(int a, int b, int c, int d)
{
    return reader().call(Operation::Buzzer, trace::buzzerCall(a, b, c, d), CallPorts::none(),
                         [](CallContext&) { return int(VT310_OK); });
}

int VT310::VT_SCANReader(void (*callback)(int))
{
    SimReader& sim = reader();
    return sim.call(Operation::Scan, trace::scanCall(), CallPorts::scan(callback), [&](CallContext& context) {
        if (callback == nullptr)
            return int(VT310_ERR_BAD_ARGUMENT);
        ScanJob job{callback, sim.field.scan};
        sim.scanning = true;
        sim.scanCall = 0;
        context.guard.unlock();

        const int result = runOnScanThread(runScan, &job) ? int(VT310_OK) : int(VT310_ERR_NOT_ATTACHED);

        context.guard.lock();
        sim.scanning = false;
        return result;
    });
}
