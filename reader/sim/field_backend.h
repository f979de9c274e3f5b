// SPDX-License-Identifier: MIT
// The simulated reader's answers from a field of Gen2 tags: the built-in field of two
// tags, or a field file (field_file.h) claimed (vt310storage::FileClaim: its folder held by
// its handle, its lock taken) while the reader is open or scanning. Each call takes the
// same steps in the same order, and the first that fails gives the result: the open
// check or the claim, a failure the field file injects, then the operation's own Gen2
// behaviour (tag_model.h). A change that succeeds is saved to the field file before it
// is made. backend.h gives the rules of threads and calls it relies on.
#ifndef VT310_SIM_FIELD_BACKEND_H
#define VT310_SIM_FIELD_BACKEND_H

#include "backend.h"
#include "field.h"
#include "operation_rules.h"
#include "file_claim.h"

#include <array>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_set>

namespace vt310sim {

class FieldBackend : public Backend {
public:
    // An empty path: the built-in field, kept for the run. `origin`, when not empty, is
    // the file the field file is a fresh copy of (the runner's VT310_SIM_FIELD_ORIGIN):
    // what is wrong with what the file holds is said of the origin, which the user wrote.
    explicit FieldBackend(std::string fieldPath, std::string origin = std::string());

    Answer answer(const Request& request) override;
    Answer startScan(const Request& request) override;
    std::optional<ScanStep> nextScanStep() override;
    Answer endScan(bool threadRan) override;
    bool holdsReader() const override { return held(); }

private:
    // `forced`: the field file's failure forced on the call, if one was (a scan's failing
    // inventory is injected with none).
    int admitOrForce(const OperationRules& info, bool& injected, const vt310field::Injection*& forced);
    int admit(const OperationRules& info);
    const vt310field::Injection* forcedFailure(const OperationRules& info) const;
    int claim();
    void unclaimUnlessHeld();
    int gen2(const Request& request, Answer& answer);
    int inventory(const Request& request, Answer& answer) const;
    void writeCutShort(const Request& request, int words);
    int findTag(int epcLength, const unsigned char* epc) const;
    // The one tag a write with no tag selected reaches, or the result that refuses it.
    int onlyTagInField(int& tagIndex) const;
    std::uint64_t inventoryNow() const;
    int commit(const vt310field::Field& changed);
    // A message about what the file holds, naming the file the user gave.
    void reportContent(const std::string& what) const;
    // A message about the file itself (its lock, reading or saving it), naming it, and
    // what it is a copy of.
    void reportStorage(const std::string& what) const;
    bool held() const { return m_open || m_scanning; }

    const std::string m_fieldPath;
    const std::string m_origin;
    vt310field::Field m_field;
    bool m_builtinLoaded = false;
    bool m_open = false;      // opened by the program
    bool m_scanning = false;  // held by scan mode
    int m_scanCall = 0;       // the callback now running, counted from 1
    vt310field::ScanSettings m_scan;  // of the scan running, as it started
    std::unordered_set<int> m_failingScanCalls;  // its failInventoryOnCalls, looked up every callback
    int m_round = 0;          // of the scan
    int m_readerIndex = 0;    // of the next callback in its round
    std::unique_ptr<vt310storage::FileClaim> m_claim;  // of the field file while the reader is held
    bool m_pipeLoaded = false;  // a pipe as the field file: read at the first claim, kept
    // The calls of each operation the reader took (it was held, or its claim succeeded),
    // counted from 1 since the reader was last let go (a release, a scan's end): a field
    // file's `calls` and `present` count them. An operation's index in the common table.
    std::array<std::uint64_t, std::size(vt310common::kOperations)> m_calls{};
    bool m_countingHold = false;  // the reader has been held since its calls count
};

}  // namespace vt310sim

#endif
