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
// whatever the recording's size. Lines are counted in 64 bits: no recording overflows
// the count.
//
// A recording whose last line has no newline was cut inside that line (a full disk, a
// process killed while writing it): the whole lines before it are replayed, and where it
// was cut is said once on standard error. A line in the middle that a writer killed part
// way through it left, which the next writer ended and marked (cut_line.h), is skipped,
// said once on standard error with how many there are, and counted in ending(); any
// other line that does not read as a line makes the recording unusable. Only the lines counted when the replay
// started are replayed: lines appended to the file meanwhile are not. When the replay
// ends (the process ends) with recorded calls left, standard error says how many and
// from which line: a program that stopped short of its recording does not pass
// unnoticed. backend.h gives the rules of threads and calls it relies on.
#ifndef VT310_SIM_REPLAY_H
#define VT310_SIM_REPLAY_H

#include "backend.h"
#include "trace_format.h"

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace vt310sim {

// The longest line a trace writes is an inventory's with a full buffer: about 33,000
// bytes (16,384 bytes of records as hex). A longer line is no trace line.
constexpr std::size_t kMaxRecordingLineBytes = std::size_t{64} * 1024;
// The longest scan a field file can describe is 64 readers a round for 10,000 rounds,
// each callback a "callback(N)" line and an inventory line of at most that length:
// 640,000 x about 33,000 bytes, some 21 GB. A recording is at most 32 GiB.
constexpr std::uint64_t kMaxRecordingBytes = std::uint64_t{32} << 30;

class Replay : public Backend {
public:
    // The whole recording is read and checked now. Its first line is numbered
    // `firstLineNumber` in messages: 1 for a file read from its start.
    explicit Replay(std::string path, std::uint64_t firstLineNumber = 1);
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
    // A replay holds no reader: the same recording goes on across a release and an open.
    bool holdsReader() const override { return false; }
    // "complete" when every recorded call was played; otherwise how it fell short:
    // "left N from line L" (said on standard error now, with the first call left),
    // "diverged at line L", or "unusable". Lines cut short that were skipped follow
    // as ", N cut lines skipped" (", 1 cut line skipped").
    std::string ending() override;

    // The recording's file, once opened (also when its lines are refused): a trace must
    // not be written onto it. False when it could not be opened.
    bool fileIdentity(dev_t& device, ino_t& inode) const;

private:
    class LineReader;

    // The line answering the call `callText`, taken off the recording: its own line, or in
    // scan mode, where `callbackAccepted`, a "callback(N)" line. nullptr when the call
    // fails with failureResult().
    const vt310trace::ParsedLine* take(const std::string& callText, bool callbackAccepted);
    // ending() of a usable recording, without the lines skipped.
    std::string playedEnding();
    // The result of a call take() refused.
    int failureResult() const;
    Answer answerOf(const vt310trace::ParsedLine* line) const;

    void load();
    // The next line that is a call or a callback, parsed into m_line; false at the end or
    // on a line that no longer reads (the file changed under the replay), said so.
    bool readEntry();
    void diverge(std::uint64_t lineNumber, const std::string& what);
    // "vt310-sim: replay '<path>'<where>: <what>", on one line.
    void report(const std::string& where, const std::string& what) const;
    std::string lineText(std::uint64_t index) const;  // " line N" of the line at index (from 0)

    const std::string m_path;
    const std::uint64_t m_firstLineNumber;
    std::unique_ptr<LineReader> m_lines;
    bool m_opened = false;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    vt310trace::ParsedLine m_line;       // the line read ahead, or the one last taken
    std::string m_lineCall;         // its call text, or "callback(N)"
    std::uint64_t m_lineIndex = 0;  // lines read so far in the replay (from 0): m_line's index + 1
    bool m_lineReady = false;       // m_line is read ahead and not yet taken
    std::uint64_t m_lineCount = 0;  // whole lines, checked when the replay started
    std::uint64_t m_cutLines = 0;   // of them, lines cut short and marked, which are skipped
    bool m_usable = true;
    bool m_diverged = false;
    std::uint64_t m_divergedLine = 0;
    Request m_scan;     // the scan running
    Answer m_scanEnd;   // its own line's answer, once taken
};

}  // namespace vt310sim

#endif
