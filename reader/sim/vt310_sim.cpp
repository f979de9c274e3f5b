// The simulated reader: class VT310 over a field of Gen2 tags.
//
// Settings, read from the environment:
//   VT310_SIM_FIELD  a JSON field file; without it a built-in field of two tags lives
//                    in memory for the run. Changes that succeed are saved to the file.
//   VT310_SIM_TRACE  a file to which every call is appended as one line.
//
// Every entry point goes through one call path (SimReader::call): the library's mutex,
// the open check or the claim, a failure the field file injects, the operation's own
// body, and the trace line, in that order. The entry points only describe their
// arguments for the trace and supply the Gen2 behaviour.
//
// Like a USB device claimed by one program, a reader backed by a field file is held by
// one process from open to release (and for a whole scan): see reader_lock.h.

#include "VT310.h"
#include "field.h"
#include "field_file.h"
#include "operations.h"
#include "reader_lock.h"
#include "results.h"
#include "trace_format.h"
#include "trace_writer.h"

#include <QFile>

#include <pthread.h>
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

// Everything the library keeps between calls. Calls may come from the program's thread
// and from the scan thread, so the state is guarded by one mutex, never held while the
// program's callback runs.
class SimReader {
public:
    std::mutex mutex;
    TraceWriter trace{environment("VT310_SIM_TRACE")};
    const std::string fieldPath = environment("VT310_SIM_FIELD");
    Field field;
    bool builtinLoaded = false;
    bool open = false;       // opened by the program
    bool scanning = false;   // held by scan mode
    int scanCall = 0;        // the callback now running, counted from 1

    bool held() const { return open || scanning; }

    // One call, in a fixed order: open check or claim, injected failure, body, trace.
    // `body` returns the result and may fill the context's outputs.
    template <typename Body>
    int call(Operation operation, const std::string& callText, Body&& body)
    {
        const OperationInfo& info = operationInfo(operation);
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
            QString error;
            if (!saveFieldFile(QFile::decodeName(canonicalFieldPath.c_str()), changed, error)) {
                report(error.toLocal8Bit().toStdString());
                return VT310_ERR_STORAGE;
            }
        }
        field = changed;
        return VT310_OK;
    }

private:
    std::string canonicalFieldPath;  // of the field file while the reader is held
    std::unique_ptr<ReaderLock> lock;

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
        const std::string canonical = canonicalPath(fieldPath);
        if (canonical.empty()) {
            report(std::string("cannot read: ") + std::strerror(errno));
            return VT310_ERR_NOT_ATTACHED;
        }
        std::unique_ptr<ReaderLock> fileLock;
        int error = 0;
        switch (ReaderLock::acquire(canonical + ".lock", fileLock, error)) {
        case ReaderLock::Outcome::Held:
            break;
        case ReaderLock::Outcome::Busy:
            return VT310_ERR_BUSY;
        case ReaderLock::Outcome::Failed:
            report("cannot create lock file '" + canonical + ".lock': " + std::strerror(error));
            return VT310_ERR_NOT_ATTACHED;
        }
        const QString path = QFile::decodeName(canonical.c_str());
        // Only the holder saves, so a temporary file seen now was left by a killed save.
        ::unlink(QFile::encodeName(temporaryPathOf(path)).constData());
        QString loadError;
        Field loaded;
        if (!loadFieldFile(path, loaded, loadError)) {
            report(loadError.toLocal8Bit().toStdString());
            return VT310_ERR_NOT_ATTACHED;
        }
        if (!loaded.attached)
            return VT310_ERR_NOT_ATTACHED;
        field = loaded;
        canonicalFieldPath = canonical;
        lock = std::move(fileLock);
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

// Scan mode calls back from a thread of its own with a small stack, as reader libraries
// commonly do.
constexpr size_t kScanThreadStackBytes = 256 * 1024;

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
    return sim.call(Operation::Open, trace::openCall(), [&](CallContext&) {
        sim.open = true;
        return 1;
    });
}

int VT310::VT_USBHIDFree()
{
    return reader().call(Operation::Release, trace::releaseCall(), [](CallContext&) { return int(VT310_OK); });
}

int VT310::VT_G2_Inventory(int antenna, bool flag, int first, int second, int* count, int* outSecond,
                           unsigned char* buffer)
{
    SimReader& sim = reader();
    return sim.call(Operation::Inventory, trace::inventoryCall(antenna, flag, first, second), [&](CallContext& context) {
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
    return sim.call(Operation::Read, callText, [&](CallContext& context) {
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
    return sim.call(Operation::Write, callText, [&](CallContext&) {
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
    return sim.call(Operation::WriteEpc, trace::writeEpcCall(antenna, epcLength, epc, password), [&](CallContext&) {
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
    return reader().call(Operation::Buzzer, trace::buzzerCall(a, b, c, d), [](CallContext&) { return int(VT310_OK); });
}

int VT310::VT_SCANReader(void (*callback)(int))
{
    SimReader& sim = reader();
    return sim.call(Operation::Scan, trace::scanCall(), [&](CallContext& context) {
        if (callback == nullptr)
            return int(VT310_ERR_BAD_ARGUMENT);
        ScanJob job{callback, sim.field.scan};
        sim.scanning = true;
        sim.scanCall = 0;
        context.guard.unlock();

        int result = VT310_OK;
        pthread_attr_t attributes;
        pthread_t thread;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, kScanThreadStackBytes);
        if (pthread_create(&thread, &attributes, runScan, &job) == 0)
            pthread_join(thread, nullptr);
        else
            result = VT310_ERR_NOT_ATTACHED;
        pthread_attr_destroy(&attributes);

        context.guard.lock();
        sim.scanning = false;
        return result;
    });
}
