// SPDX-License-Identifier: MIT
// A recording played back: the lines of a recording (the recorder's, or a trace of the
// simulator), taken one by one by the calls they answer.
//
// A call is answered by the next line when that line is the same call with the same
// arguments, compared as the trace writes them (so a masked password "********" matches
// any non-zero password, and 0 only 0). The first call that differs, or that comes after
// the last line, gets one line on standard error:
//   vt310-sim: replay '<file>' line <N>: expected <recorded call>, got <this call>
//   vt310-sim: replay '<file>' line <N>: past the end, got <this call>
// (past the end, N is the line after the last) and the replay stops there: that call
// and every later one fail as REPLAY_DIVERGED with nothing more on standard error, since
// after a difference the recording no longer says what the reader would answer.
//
// A recording that cannot be read, or has a line that is not a trace line, is named on
// standard error with the line and what is wrong, and every call fails as NOT_ATTACHED,
// as with an unusable field file. Empty lines and lines starting with '#' are skipped.
//
// Not thread-safe: the simulator calls it under its mutex.
#ifndef VT310_SIM_REPLAY_H
#define VT310_SIM_REPLAY_H

#include "trace_format.h"

#include <string>
#include <vector>

namespace vt310sim {

class Replay {
public:
    // An empty path: no replay. Otherwise the whole recording is read and checked now.
    explicit Replay(std::string path);

    bool enabled() const { return !m_path.empty(); }

    // The line answering the call `callText`, taken off the recording; nullptr when the
    // call fails with failureResult().
    const trace::ParsedLine* take(const std::string& callText);
    // In scan mode, the next step of the scan `scanCallText`: a "callback(N)" line (only
    // when `callbackPossible`), or the scan's own line, which ends it.
    const trace::ParsedLine* takeScanStep(const std::string& scanCallText, bool callbackPossible);
    // The result of a call take() refused.
    int failureResult() const;

private:
    struct Entry {
        int lineNumber;
        std::string text;  // the recorded call, or "callback(N)"
        trace::ParsedLine parsed;
    };

    void load();
    const trace::ParsedLine* takeIf(const std::string& callText, bool callbackAccepted);
    void diverge(int lineNumber, const std::string& what);

    const std::string m_path;
    std::vector<Entry> m_entries;
    size_t m_next = 0;
    int m_lineCount = 0;
    bool m_usable = true;
    bool m_diverged = false;
};

}  // namespace vt310sim

#endif
