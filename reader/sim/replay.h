// SPDX-License-Identifier: MIT
// A recording played back: the lines of a recording (the recorder's, or a trace of the
// simulator), taken one by one by the calls they answer. A call is answered by the next
// line when that line is the same call with the same arguments, compared as the trace
// writes them; the first call that differs stops the replay, and it and every later call
// fail as REPLAY_DIVERGED. A recording that is unusable leaves no reader (NOT_ATTACHED).
// docs/simulator.md ("Replaying it") gives the messages and the limits, and
// docs/trace-format.md the lines.
//
// The recording is read twice, line by line, never whole: once when the replay starts,
// to check every line, and once as the calls take them. Memory stays that of one line
// whatever the recording's size.
//
// Not thread-safe: the simulator calls it under its mutex.
#ifndef VT310_SIM_REPLAY_H
#define VT310_SIM_REPLAY_H

#include "backend.h"
#include "trace_format.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vt310sim {

// The longest line a trace writes is an inventory's with a full buffer: about 33,000
// bytes (16,384 bytes of records as hex). A longer line is no trace line.
constexpr std::size_t kMaxRecordingLineBytes = 64 * 1024;
// The longest scan a field file can describe is 64 readers a round for 10,000 rounds,
// each callback a "callback(N)" line and an inventory line of at most that length:
// 640,000 x about 33,000 bytes, some 21 GB. A recording is at most 32 GiB.
constexpr std::uint64_t kMaxRecordingBytes = std::uint64_t{32} << 30;

class Replay : public Backend {
public:
    // The whole recording is read and checked now.
    explicit Replay(std::string path);
    ~Replay() override;
    Replay(const Replay&) = delete;
    Replay& operator=(const Replay&) = delete;

    // A call answered by the recording: its result and outputs, or the replay's failure.
    Answer answer(const Request& request) override;
    // The scan calls back while the recording has "callback(N)" lines (a scan with no
    // callback takes none), and ends with the scan's own line.
    Answer startScan(const Request& request) override;
    std::optional<ScanStep> nextScanStep() override;
    Answer endScan(bool threadRan) override;

private:
    class LineReader;

    // The line answering the call `callText`, taken off the recording; nullptr when the
    // call fails with failureResult().
    const trace::ParsedLine* take(const std::string& callText);
    // In scan mode, the next step of the scan `scanCallText`: a "callback(N)" line (only
    // when `callbackPossible`), or the scan's own line, which ends it.
    const trace::ParsedLine* takeScanStep(const std::string& scanCallText, bool callbackPossible);
    // The result of a call take() refused.
    int failureResult() const;
    Answer answerOf(const trace::ParsedLine* line) const;

    void load();
    // The next line that is a call or a callback, parsed into m_line; false at the end or
    // on a line that no longer reads (the file changed under the replay), said so.
    bool readEntry();
    const trace::ParsedLine* takeIf(const std::string& callText, bool callbackAccepted);
    void diverge(int lineNumber, const std::string& what);

    const std::string m_path;
    std::unique_ptr<LineReader> m_lines;
    trace::ParsedLine m_line;  // the line read ahead, or the one last taken
    std::string m_lineCall;    // its call text, or "callback(N)"
    int m_lineNumber = 0;      // of the line in m_line
    bool m_lineReady = false;  // m_line is read ahead and not yet taken
    int m_lineCount = 0;
    bool m_usable = true;
    bool m_diverged = false;
    Request m_scan;     // the scan running
    Answer m_scanEnd;   // its own line's answer, once taken
};

}  // namespace vt310sim

#endif
