// SPDX-License-Identifier: MIT
// What answers the simulated reader's calls: the field (field_backend.h), a Gen2 field of
// tags held in a field file, or a recording (replay.h) played back call for call. The
// library's core (vt310_sim.cpp) holds the mutex, hands each call to its backend, writes
// the answer's outputs to the caller's buffers, traces the call in one place, and runs
// scan mode's one loop on its own thread, asking the backend for each callback.
#ifndef VT310_SIM_BACKEND_H
#define VT310_SIM_BACKEND_H

#include "operations.h"

#include <optional>
#include <string>
#include <vector>

namespace vt310sim {

// One call: the operation, its text as the trace writes it, and its arguments.
struct Request {
    vt310common::Operation operation = vt310common::Operation::Open;
    std::string callText;
    int epcLength = 0;
    const unsigned char* epc = nullptr;
    unsigned char bank = 0;
    unsigned char start = 0;
    unsigned int password = 0;
    int byteCount = 0;                   // a read's or a write's
    const unsigned char* data = nullptr; // a write's
    bool outputsGiven = true;            // an inventory's or a read's output pointers are all there
    bool callbackGiven = true;           // a scan's callback is there
};

// A call's answer: its result, the result's text for the trace (with the cause), and
// the outputs for the caller: an inventory's count, second output and records, a read's
// reported length and data.
struct Answer {
    int result = 0;
    std::string resultText;
    bool hasOutputs = false;
    int firstOutput = 0;
    int secondOutput = 0;
    std::vector<unsigned char> bytes;
};

// One callback of scan mode: the reader identifier, after a pause.
struct ScanStep {
    int readerId = 0;
    int pauseMs = 0;
};

// The rules every backend may rely on, kept by the core alone:
// - One call at a time: the core asks a backend only under its one mutex, so a backend
//   needs no lock of its own and is not thread-safe. Calls may come from the program's
//   thread and from the scan thread, never at once.
// - The mutex is not held while a callback runs or while scan mode pauses, so the
//   program's calls in a callback reach the backend through answer() meanwhile.
// - A scan is startScan(); when that succeeds, nextScanStep() until it gives none, then
//   endScan(), told whether the scan thread ran. No other scan comes in between.
// - The backend owns the reader's state (open or not, the field, the recording's place)
//   and what it holds on disk; the core owns the caller's buffers and the trace.
class Backend {
public:
    virtual ~Backend() = default;

    // Answers a call other than the scan.
    virtual Answer answer(const Request& request) = 0;

    // The scan: its start (a failing result ends it there, with no callback), each
    // callback in turn (none: the scan is over), and its end, given whether its thread
    // ran (the core's own failure).
    virtual Answer startScan(const Request& request) = 0;
    virtual std::optional<ScanStep> nextScanStep() = 0;
    virtual Answer endScan(bool threadRan) = 0;

    // Whether the reader is open or scanning: the core reads the settings again only at
    // an open that finds it free.
    virtual bool holdsReader() const = 0;
    // How the backend ended, when it is given up (the process ends, or the settings
    // changed): empty for the field; for a replay "complete", or how it fell short,
    // which it has said on standard error.
    virtual std::string ending() { return std::string(); }
};

}  // namespace vt310sim

#endif
