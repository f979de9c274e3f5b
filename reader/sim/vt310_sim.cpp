// The simulated reader: class VT310 over a field of Gen2 tags (field.h).
//
// Settings, read from the environment:
//   VT310_SIM_FIELD  a JSON field file; without it a built-in field of two tags lives
//                    in memory for the run. Changes that succeed are saved to the file.
//   VT310_SIM_TRACE  a file to which every call is appended as one line.
//
// Like a USB device claimed by one program, a reader backed by a field file is held by
// one process from open to release (and for a whole scan): a lock file beside the field
// file says who holds it.

#include "VT310.h"
#include "field.h"

#include <QFile>
#include <QLockFile>
#include <QStringList>

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

using namespace vt310sim;

namespace {

QString hex(const unsigned char* bytes, int length)
{
    if (bytes == nullptr || length <= 0)
        return QString();
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes), length).toHex().toUpper());
}

// Access passwords other than 0 never appear in the trace.
QString maskedPassword(unsigned int password)
{
    return password == 0 ? QStringLiteral("0") : QStringLiteral("********");
}

class Trace {
public:
    Trace() : m_path(qEnvironmentVariable("VT310_SIM_TRACE")) {}

    // One line per call: the call with its arguments, its result (with the cause's
    // name when it failed) and its outputs.
    void call(const QString& operation, int result, bool injected, const QString& outputs = QString())
    {
        QString line = operation + " -> " + QString::number(result);
        if (injected)
            line += " injected";
        else if (result < 0 && *resultName(result))
            line += QString(" ") + resultName(result);
        if (!outputs.isEmpty())
            line += " " + outputs;
        write(line);
    }

    void write(const QString& line)
    {
        if (m_path.isEmpty())
            return;
        std::lock_guard<std::mutex> guard(m_mutex);
        QFile file(m_path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append)
            || file.write((line + "\n").toUtf8()) < 0) {
            if (!m_warned)
                std::fprintf(stderr, "vt310-sim: trace file '%s': %s\n", qPrintable(m_path),
                             qPrintable(file.errorString()));
            m_warned = true;
        }
    }

private:
    QString m_path;
    std::mutex m_mutex;
    bool m_warned = false;
};

// Everything the library keeps between calls. Calls may come from the program's thread
// and from the scan thread, so the state is guarded by one mutex, never held while the
// program's callback runs.
class SimReader {
public:
    std::mutex mutex;
    Trace trace;
    const QString fieldPath = qEnvironmentVariable("VT310_SIM_FIELD");
    Field field;
    bool builtinLoaded = false;
    bool open = false;       // opened by the program
    bool scanning = false;   // held by scan mode
    int scanCall = 0;        // the callback now running, counted from 1
    std::unique_ptr<QLockFile> lock;

    bool held() const { return open || scanning; }

    // Claims the reader and loads its field. Returns VT310_OK or the cause of failure;
    // a field file that cannot be used is reported on standard error and leaves the
    // reader not attached.
    int claim()
    {
        if (fieldPath.isEmpty()) {
            if (!builtinLoaded)
                field = builtinField();
            builtinLoaded = true;
            return field.attached ? VT310_OK : VT310_ERR_NOT_ATTACHED;
        }
        auto fileLock = std::make_unique<QLockFile>(fieldPath + ".lock");
        fileLock->setStaleLockTime(0);  // a held reader never goes stale by age, only by its holder dying
        if (!fileLock->tryLock(0)) {
            if (fileLock->error() == QLockFile::LockFailedError)
                return VT310_ERR_BUSY;
            report(QString("cannot create lock file '%1.lock'").arg(fieldPath));
            return VT310_ERR_NOT_ATTACHED;
        }
        QString error;
        Field loaded;
        if (!loadFieldFile(fieldPath, loaded, error)) {
            report(error);
            return VT310_ERR_NOT_ATTACHED;
        }
        if (!loaded.attached)
            return VT310_ERR_NOT_ATTACHED;
        field = loaded;
        lock = std::move(fileLock);
        return VT310_OK;
    }

    void unclaim()
    {
        lock.reset();
    }

    // Keeps a change made to `changed`: saves the field file first, so that a change
    // that cannot be saved is not made at all.
    int commit(const Field& changed)
    {
        if (!fieldPath.isEmpty()) {
            QString error;
            if (!saveFieldFile(fieldPath, changed, error)) {
                report(error);
                return VT310_ERR_STORAGE;
            }
        }
        field = changed;
        return VT310_OK;
    }

    void report(const QString& what) const
    {
        std::fprintf(stderr, "vt310-sim: field file '%s': %s\n", qPrintable(fieldPath), qPrintable(what));
    }

    // The result forced by the field file for this operation, if any.
    bool injected(const QString& operation, int& result) const
    {
        const auto it = field.inject.find(operation);
        if (it == field.inject.end())
            return false;
        result = it.value();
        return true;
    }

    int findTag(int epcLength, const unsigned char* epc) const
    {
        if (epcLength < 0 || epcLength > 255 || (epcLength > 0 && epc == nullptr))
            return -1;
        const QByteArray wanted(reinterpret_cast<const char*>(epc), epcLength);
        for (int i = 0; i < field.tags.size(); ++i) {
            if (field.tags[i].epc == wanted)
                return i;
        }
        return -1;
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
            sim.trace.write(QString("callback(%1)").arg(readerId));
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
    std::lock_guard<std::mutex> guard(sim.mutex);
    int result = 1;
    bool forced = false;
    if (sim.open) {
        result = 1;  // already open: nothing more to claim
    } else if (const int claimed = sim.claim(); claimed != VT310_OK) {
        result = claimed;
    } else if ((forced = sim.injected("open", result))) {
        sim.unclaim();
    } else {
        sim.open = true;
    }
    sim.trace.call("VT_USBHIDInitial()", result, forced);
    return result;
}

int VT310::VT_USBHIDFree()
{
    SimReader& sim = reader();
    std::lock_guard<std::mutex> guard(sim.mutex);
    int result = VT310_OK;
    bool forced = false;
    if (!sim.open) {
        result = VT310_ERR_NOT_OPEN;
    } else {
        // A failing release still lets go of the device, as closing a handle does.
        forced = sim.injected("release", result);
        sim.open = false;
        if (!sim.scanning)
            sim.unclaim();
    }
    sim.trace.call("VT_USBHIDFree()", result, forced);
    return result;
}

int VT310::VT_G2_Inventory(int antenna, bool flag, int first, int second, int* count, int* outSecond,
                           unsigned char* buffer)
{
    SimReader& sim = reader();
    std::lock_guard<std::mutex> guard(sim.mutex);
    const QString call = QString("VT_G2_Inventory(%1, %2, %3, %4)")
                             .arg(antenna).arg(flag ? "true" : "false").arg(first).arg(second);
    int result = VT310_OK;
    bool forced = false;
    if (!sim.held()) {
        result = VT310_ERR_NOT_OPEN;
    } else if (sim.scanning && sim.field.scan.failInventoryOnCalls.contains(sim.scanCall)) {
        result = VT310_ERR_INJECTED;
        forced = true;
    } else if (count == nullptr || outSecond == nullptr || buffer == nullptr) {
        result = VT310_ERR_BAD_ARGUMENT;
    } else if (!(forced = sim.injected("inventory", result))) {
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
        sim.trace.call(call, result, false,
                       QString("count=%1 second=%2 buffer=%3").arg(tags).arg(written).arg(hex(buffer, written)));
        return result;
    }
    sim.trace.call(call, result, forced);
    return result;
}

int VT310::VT_G2_Read(int antenna, int epcLength, unsigned char* epc, unsigned char bank,
                      unsigned char start, unsigned char byteCount, unsigned int password,
                      int* length, unsigned char* data)
{
    SimReader& sim = reader();
    std::lock_guard<std::mutex> guard(sim.mutex);
    const QString call = QString("VT_G2_Read(%1, %2, %3, %4, %5, %6, %7)")
                             .arg(antenna).arg(epcLength).arg(hex(epc, epcLength)).arg(bank)
                             .arg(start).arg(byteCount).arg(maskedPassword(password));
    int result = VT310_OK;
    bool forced = false;
    const int tagIndex = sim.findTag(epcLength, epc);
    QByteArray bytes;
    if (!sim.held()) {
        result = VT310_ERR_NOT_OPEN;
    } else if ((forced = sim.injected("read", result))) {
    } else if (length == nullptr || data == nullptr || bank != 3) {
        result = VT310_ERR_BAD_ARGUMENT;
    } else if (tagIndex < 0) {
        result = VT310_ERR_NO_TAG;
    } else {
        result = readUser(sim.field.tags[tagIndex], start, byteCount, bytes);
    }
    if (result < 0) {
        sim.trace.call(call, result, forced);
        return result;
    }
    std::copy(bytes.begin(), bytes.end(), data);
    *length = sim.field.readLength.value_or(bytes.size());
    sim.trace.call(call, result, false, QString("length=%1 data=%2").arg(*length).arg(hex(data, bytes.size())));
    return result;
}

int VT310::VT_G2_Write(int antenna, int epcLength, unsigned char* epc, unsigned char bank,
                       unsigned char start, unsigned int password, int byteCount, unsigned char* data)
{
    SimReader& sim = reader();
    std::lock_guard<std::mutex> guard(sim.mutex);
    const bool dataValid = byteCount >= 0 && byteCount <= kMaxUserBytes && (byteCount == 0 || data != nullptr);
    const QString call = QString("VT_G2_Write(%1, %2, %3, %4, %5, %6, %7, %8)")
                             .arg(antenna).arg(epcLength).arg(hex(epc, epcLength)).arg(bank).arg(start)
                             .arg(maskedPassword(password)).arg(byteCount)
                             .arg(dataValid ? hex(data, byteCount) : QString());
    int result = VT310_OK;
    bool forced = false;
    const int tagIndex = sim.findTag(epcLength, epc);
    if (!sim.held()) {
        result = VT310_ERR_NOT_OPEN;
    } else if ((forced = sim.injected("write", result))) {
    } else if (!dataValid || bank != 3) {
        result = VT310_ERR_BAD_ARGUMENT;
    } else if (tagIndex < 0) {
        result = VT310_ERR_NO_TAG;
    } else {
        Field changed = sim.field;
        const QByteArray bytes(reinterpret_cast<const char*>(data), byteCount);
        result = writeUser(changed.tags[tagIndex], start, bytes, password);
        if (result == VT310_OK)
            result = sim.commit(changed);
    }
    sim.trace.call(call, result, forced);
    return result;
}

int VT310::VT_G2_WriteEPC(int antenna, int epcLength, unsigned char* epc, unsigned int password)
{
    SimReader& sim = reader();
    std::lock_guard<std::mutex> guard(sim.mutex);
    const bool epcValid = epcLength >= 0 && epcLength <= 255 && (epcLength == 0 || epc != nullptr);
    const QString call = QString("VT_G2_WriteEPC(%1, %2, %3, %4)")
                             .arg(antenna).arg(epcLength).arg(epcValid ? hex(epc, epcLength) : QString())
                             .arg(maskedPassword(password));
    int result = VT310_OK;
    bool forced = false;
    if (!sim.held()) {
        result = VT310_ERR_NOT_OPEN;
    } else if ((forced = sim.injected("writeEpc", result))) {
    } else if (!epcValid) {
        result = VT310_ERR_BAD_ARGUMENT;
    } else if (sim.field.tags.isEmpty()) {
        result = VT310_ERR_NO_TAG;
    } else if (sim.field.tags.size() > 1) {
        // Without a selected tag every tag in the field would answer: refuse.
        result = VT310_ERR_SEVERAL_TAGS;
    } else {
        Field changed = sim.field;
        result = writeEpc(changed.tags[0], QByteArray(reinterpret_cast<const char*>(epc), epcLength), password);
        if (result == VT310_OK)
            result = sim.commit(changed);
    }
    sim.trace.call(call, result, forced);
    return result;
}

int VT310::VT_Buzzer(int a, int b, int c, int d)
{
    SimReader& sim = reader();
    std::lock_guard<std::mutex> guard(sim.mutex);
    int result = VT310_OK;
    bool forced = false;
    if (!sim.held())
        result = VT310_ERR_NOT_OPEN;
    else
        forced = sim.injected("buzzer", result);
    sim.trace.call(QString("VT_Buzzer(%1, %2, %3, %4)").arg(a).arg(b).arg(c).arg(d), result, forced);
    return result;
}

int VT310::VT_SCANReader(void (*callback)(int))
{
    SimReader& sim = reader();
    ScanJob job{callback, {}};
    bool claimedHere = false;
    {
        std::lock_guard<std::mutex> guard(sim.mutex);
        int result = VT310_OK;
        bool forced = false;
        if (sim.scanning) {
            result = VT310_ERR_BUSY;
        } else if (!sim.open && (result = sim.claim()) != VT310_OK) {
        } else if ((forced = sim.injected("scan", result))) {
            if (!sim.open)
                sim.unclaim();
        } else if (callback == nullptr) {
            result = VT310_ERR_BAD_ARGUMENT;
            if (!sim.open)
                sim.unclaim();
        }
        if (result != VT310_OK) {
            sim.trace.call("VT_SCANReader(callback)", result, forced);
            return result;
        }
        claimedHere = !sim.open;
        sim.scanning = true;
        sim.scanCall = 0;
        job.settings = sim.field.scan;
    }

    int result = VT310_OK;
    // VT310_SIM_SCAN_THREAD=0 calls back on the caller's thread instead: qemu-user 7.2
    // hangs creating a thread, so the emulated test runs need it.
    if (qEnvironmentVariable("VT310_SIM_SCAN_THREAD") == "0") {
        runScan(&job);
    } else {
        pthread_attr_t attributes;
        pthread_t thread;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, kScanThreadStackBytes);
        if (pthread_create(&thread, &attributes, runScan, &job) == 0)
            pthread_join(thread, nullptr);
        else
            result = VT310_ERR_NOT_ATTACHED;
        pthread_attr_destroy(&attributes);
    }

    std::lock_guard<std::mutex> guard(sim.mutex);
    sim.scanning = false;
    if (claimedHere)
        sim.unclaim();
    sim.trace.call("VT_SCANReader(callback)", result, false);
    return result;
}
