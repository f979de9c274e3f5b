// SPDX-License-Identifier: MIT
#include "field_backend.h"

#include "VT310.h"
#include "field_file.h"
#include "inject_keys.h"
#include "printable.h"
#include "results.h"
#include "trace_format.h"
#include "vt310_facts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace vt310common;
using namespace vt310field;
namespace trace = vt310trace;

namespace vt310sim {

// A write the tag model could take is one the interface's argument check lets through.
static_assert(kMaxUserBytes <= vt310facts::kMaxDataArgumentBytes);

FieldBackend::FieldBackend(std::string fieldPath, std::string origin)
    : m_fieldPath(std::move(fieldPath)), m_origin(std::move(origin))
{
}

Answer FieldBackend::answer(const Request& request)
{
    const OperationRules& info = operationRules(request.operation);
    Answer answer;
    bool injected = false;
    const Injection* forced = nullptr;
    int result = admitOrForce(info, injected, forced);
    if (result == VT310_OK || injected) {
        if (!injected)
            result = gen2(request, answer);
        else if (forced != nullptr && forced->wordsWritten)
            writeCutShort(request, *forced->wordsWritten);
        // A failing release still lets go of the device, as closing a handle does.
        if (info.releasesReader)
            m_open = false;
    }
    unclaimUnlessHeld();
    if (result < 0)
        answer = Answer{};
    answer.result = result;
    answer.resultText = trace::resultText(result, injected);
    return answer;
}

Answer FieldBackend::startScan(const Request& request)
{
    bool injected = false;
    const Injection* forced = nullptr;
    int result = admitOrForce(operationRules(Operation::Scan), injected, forced);
    if (result == VT310_OK && !injected) {
        if (!request.callbackGiven) {
            result = VT310_ERR_BAD_ARGUMENT;
        } else {
            m_scanning = true;
            m_scan = m_field.scan;
            m_failingScanCalls = std::unordered_set<int>(m_scan.failInventoryOnCalls.begin(), m_scan.failInventoryOnCalls.end());
            m_scanCall = 0;
            m_round = 0;
            m_readerIndex = 0;
        }
    }
    unclaimUnlessHeld();
    Answer answer;
    answer.result = result;
    answer.resultText = trace::resultText(result, injected);
    return answer;
}

// For each round, each reader identifier of scan.readers in turn; a pause before every
// round but the first.
std::optional<ScanStep> FieldBackend::nextScanStep()
{
    if (m_scan.readers.empty())
        return std::nullopt;
    if (m_readerIndex == static_cast<int>(m_scan.readers.size())) {
        m_readerIndex = 0;
        ++m_round;
    }
    if (m_round >= m_scan.rounds)
        return std::nullopt;
    const ScanStep step{m_scan.readers[static_cast<std::size_t>(m_readerIndex)], m_round > 0 && m_readerIndex == 0 ? m_scan.pauseMs : 0};
    ++m_readerIndex;
    ++m_scanCall;
    return step;
}

Answer FieldBackend::endScan(bool threadRan)
{
    m_scanning = false;
    unclaimUnlessHeld();
    Answer answer;
    answer.result = threadRan ? VT310_OK : VT310_ERR_NOT_ATTACHED;
    answer.resultText = trace::resultText(answer.result, false);
    return answer;
}

// The first two steps of every call: the open check or the claim, then a failure the
// field file forces (`injected`).
int FieldBackend::admitOrForce(const OperationRules& info, bool& injected, const Injection*& forced)
{
    const int admitted = admit(info);
    if (admitted != VT310_OK)
        return admitted;
    ++m_calls[static_cast<std::size_t>(info.operation)];
    if (info.operation == Operation::Inventory && m_scanning && m_failingScanCalls.count(m_scanCall) != 0) {
        injected = true;
        return VT310_ERR_INJECTED;
    }
    forced = forcedFailure(info);
    injected = forced != nullptr;
    return injected ? forced->result : VT310_OK;
}

// The open check, or the claim of an operation that takes hold of the reader.
int FieldBackend::admit(const OperationRules& info)
{
    if (info.needsOpenReader && !held())
        return VT310_ERR_NOT_OPEN;
    switch (info.claim) {
    case Claim::None:
        return VT310_OK;
    case Claim::UntilRelease:
        if (m_open)
            return VT310_OK;
        break;
    case Claim::ForTheCall:
        if (m_scanning)
            return VT310_ERR_BUSY;
        if (m_open)
            return VT310_OK;
        break;
    }
    return claim();
}

// The failure the field file forces on this call of its operation, if any.
const Injection* FieldBackend::forcedFailure(const OperationRules& info) const
{
    const auto it = m_field.inject.find(vt310field::injectKeyOf(info.operation));
    if (it == m_field.inject.end() || !it->second.appliesTo(m_calls[static_cast<std::size_t>(info.operation)]))
        return nullptr;
    return &it->second;
}

// Claims the reader and loads its field. Returns VT310_OK or the cause of failure; a
// field file that cannot be used is reported on standard error and leaves the reader
// not attached.
int FieldBackend::claim()
{
    if (m_fieldPath.empty()) {
        if (!m_builtinLoaded)
            m_field = builtinField();
        m_builtinLoaded = true;
        return m_field.attached ? VT310_OK : VT310_ERR_NOT_ATTACHED;
    }
    std::unique_ptr<vt310storage::FileClaim> claim;
    std::string error;
    switch (vt310storage::FileClaim::take(m_fieldPath, vt310storage::FileClaim::Missing::Refused, claim, error)) {
    case vt310storage::FileClaim::Outcome::Held:
    case vt310storage::FileClaim::Outcome::ReadOnly:
        // Read only, without a lock, where nobody can change the field either way.
        break;
    case vt310storage::FileClaim::Outcome::Busy:
        // Every open that fails says why: a program's own message ("Open reader fail")
        // cannot tell a busy reader from a missing one, and a lock taken for stale may
        // be deleted by hand.
        reportStorage("the reader is held by another process, which has its lock; it is free once that process "
                      "releases the reader or ends");
        return VT310_ERR_BUSY;
    case vt310storage::FileClaim::Outcome::Failed:
        reportStorage(error);
        return VT310_ERR_NOT_ATTACHED;
    }
    // A pipe gives its content once: the field read from it lasts for the run.
    if (!(claim->isPipe() && m_pipeLoaded)) {
        std::string content;
        std::string loadError;
        if (!claim->read(kMaxFieldFileBytes, "a field file", content, loadError)) {
            reportStorage(loadError);
            return VT310_ERR_NOT_ATTACHED;
        }
        Field loaded;
        if (!parseField(std::move(content), loaded, loadError)) {
            reportContent(loadError);
            return VT310_ERR_NOT_ATTACHED;
        }
        m_field = std::move(loaded);
        m_pipeLoaded = claim->isPipe();
    }
    if (!m_field.attached) {
        reportContent("\"attached\" is false: no reader is on the bus");
        return VT310_ERR_NOT_ATTACHED;
    }
    m_claim = std::move(claim);
    return VT310_OK;
}

// The reader stays claimed exactly as long as it is open or scanning. Once it is let go,
// the calls of the next hold count from 1 again: each test of a suite that opens and
// releases the reader meets its field afresh, while an open that failed counts on.
void FieldBackend::unclaimUnlessHeld()
{
    if (held()) {
        m_countingHold = true;
        return;
    }
    m_claim.reset();
    if (m_countingHold)
        m_calls.fill(0);
    m_countingHold = false;
}

// The operation itself, on a reader that is held.
int FieldBackend::gen2(const Request& request, Answer& answer)
{
    switch (request.operation) {
    case Operation::Open:
        m_open = true;
        return 1;
    case Operation::Release:
    case Operation::Buzzer:
    case Operation::Scan:
        return VT310_OK;
    case Operation::Inventory:
        return inventory(request, answer);
    case Operation::Read: {
        if (!request.outputsGiven || request.bank > static_cast<int>(Bank::User))
            return VT310_ERR_BAD_ARGUMENT;
        const int tagIndex = findTag(request.epcLength, request.epc);
        if (tagIndex < 0)
            return VT310_ERR_NO_TAG;
        Bytes bytes;
        const int result =
            readBank(m_field.tags[static_cast<std::size_t>(tagIndex)], request.bank, request.start, request.byteCount, request.password, bytes);
        if (result < 0)
            return result;
        answer.hasOutputs = true;
        answer.firstOutput = m_field.readLength.value_or(static_cast<int>(bytes.size()));
        answer.bytes.assign(bytes.begin(), bytes.end());
        return result;
    }
    case Operation::Write: {
        if (!vt310facts::dataArgumentUsable(request.byteCount, request.data)
            || checkWriteArguments(request.bank, request.start, static_cast<std::size_t>(request.byteCount)) != VT310_OK)
            return VT310_ERR_BAD_ARGUMENT;
        const int tagIndex = findTag(request.epcLength, request.epc);
        if (tagIndex < 0)
            return VT310_ERR_NO_TAG;
        Field changed = m_field;
        const int result = writeBank(changed.tags[static_cast<std::size_t>(tagIndex)], request.bank, request.start,
                                     Bytes(request.data, request.data + request.byteCount), request.password);
        return result == VT310_OK ? commit(changed) : result;
    }
    case Operation::WriteEpc: {
        if (!vt310facts::epcArgumentUsable(request.epcLength, request.epc))
            return VT310_ERR_BAD_ARGUMENT;
        int tagIndex = 0;
        if (const int only = onlyTagInField(tagIndex); only != VT310_OK)
            return only;
        Field changed = m_field;
        const int result = writeEpc(changed.tags[static_cast<std::size_t>(tagIndex)],
                                    Bytes(request.epc, request.epc + request.epcLength), request.password);
        return result == VT310_OK ? commit(changed) : result;
    }
    }
    return VT310_ERR_BAD_ARGUMENT;
}

// The inventory counted last (the first before any), at which the field stays until the
// next.
std::uint64_t FieldBackend::inventoryNow() const
{
    return std::max<std::uint64_t>(m_calls[static_cast<std::size_t>(Operation::Inventory)], 1);
}

// The tags in the field at this inventory that answer it, in its order; records back to
// back, and only the tags whose records fit are reported.
int FieldBackend::inventory(const Request& request, Answer& answer) const
{
    if (!request.outputsGiven)
        return VT310_ERR_BAD_ARGUMENT;
    const std::uint64_t now = inventoryNow();
    std::vector<std::size_t> listed;
    for (std::size_t i = 0; i < m_field.tags.size(); ++i) {
        const Tag& tag = m_field.tags[i];
        if (tag.inFieldAt(now) && answersInventory(tag.readRate, m_field.seed, now, i))
            listed.push_back(i);
    }
    if (m_field.order == TagOrder::Shuffled)
        shuffleForInventory(listed, m_field.seed, now);
    int tags = 0;
    for (const std::size_t i : listed) {
        const Tag& tag = m_field.tags[i];
        const int epcBytes = 2 * tag.epcWords;
        if (static_cast<int>(answer.bytes.size()) + 1 + epcBytes > VT310_INVENTORY_BUFFER_BYTES)
            break;
        answer.bytes.push_back(static_cast<unsigned char>(epcBytes));
        answer.bytes.insert(answer.bytes.end(), tag.epcMemory.begin(), tag.epcMemory.begin() + epcBytes);
        ++tags;
    }
    answer.hasOutputs = true;
    answer.firstOutput = tags;
    answer.secondOutput = static_cast<int>(answer.bytes.size());
    return VT310_OK;
}

// A write the field file fails after its first `words` words, as a tag that lost power
// in the middle of it: those words are written, and saved as any change is, where the
// write itself could have been made; the forced result stands either way.
void FieldBackend::writeCutShort(const Request& request, int words)
{
    Field changed = m_field;
    int tagIndex = -1;
    Bytes written;
    int bank = static_cast<int>(Bank::Epc);
    int start = 1;
    if (request.operation == Operation::Write) {
        if (!vt310facts::dataArgumentUsable(request.byteCount, request.data))
            return;
        tagIndex = findTag(request.epcLength, request.epc);
        written.assign(request.data, request.data + request.byteCount);
        bank = request.bank;
        start = request.start;
    } else {
        if (!vt310facts::epcArgumentUsable(request.epcLength, request.epc) || onlyTagInField(tagIndex) != VT310_OK)
            return;
        written = epcWriteWords(m_field.tags[static_cast<std::size_t>(tagIndex)],
                                Bytes(request.epc, request.epc + request.epcLength));
    }
    if (tagIndex < 0)
        return;
    written.resize(std::min(written.size(), 2 * static_cast<std::size_t>(words)));
    if (!written.empty()
        && writeBank(changed.tags[static_cast<std::size_t>(tagIndex)], bank, start, written, request.password) == VT310_OK)
        commit(changed);
}

int FieldBackend::findTag(int epcLength, const unsigned char* epc) const
{
    if (!vt310facts::epcArgumentUsable(epcLength, epc))
        return -1;
    const std::uint64_t now = inventoryNow();
    for (std::size_t i = 0; i < m_field.tags.size(); ++i) {
        if (m_field.tags[i].inFieldAt(now) && m_field.tags[i].epcEquals(epc, epcLength))
            return static_cast<int>(i);
    }
    return -1;
}

int FieldBackend::onlyTagInField(int& tagIndex) const
{
    const std::uint64_t now = inventoryNow();
    int found = 0;
    for (std::size_t i = 0; i < m_field.tags.size(); ++i) {
        if (m_field.tags[i].inFieldAt(now)) {
            tagIndex = static_cast<int>(i);
            ++found;
        }
    }
    // Without a selected tag every tag in the field would answer: refuse.
    return found == 0 ? VT310_ERR_NO_TAG : found > 1 ? VT310_ERR_SEVERAL_TAGS : VT310_OK;
}

// Keeps a change: saves the field file first, so that a change that cannot be saved is
// not made at all.
int FieldBackend::commit(const Field& changed)
{
    if (m_claim) {
        std::string error;
        if (!saveFieldFile(*m_claim, changed, error)) {
            reportStorage(error + "; the change is not kept");
            return VT310_ERR_STORAGE;
        }
        // Kept, but another program's file met in the save's window had to be set aside:
        // the user is told where, since nothing will remove it.
        if (!m_claim->lastSaveNote().empty())
            reportStorage(m_claim->lastSaveNote() + "; the change is kept");
    }
    m_field = changed;
    return VT310_OK;
}

void FieldBackend::reportContent(const std::string& what) const
{
    const std::string& named = m_origin.empty() ? m_fieldPath : m_origin;
    std::fprintf(stderr, "vt310-sim: field file '%s': %s\n", printable(named).c_str(), what.c_str());
}

void FieldBackend::reportStorage(const std::string& what) const
{
    if (m_origin.empty())
        std::fprintf(stderr, "vt310-sim: field file '%s': %s\n", printable(m_fieldPath).c_str(), what.c_str());
    else
        std::fprintf(stderr, "vt310-sim: field file '%s' (a fresh copy of '%s'): %s\n", printable(m_fieldPath).c_str(),
                     printable(m_origin).c_str(), what.c_str());
}

}  // namespace vt310sim
