// SPDX-License-Identifier: MIT
// The folder a run of uhf-reader-demo-sim keeps its scratch files in (a fresh copy of a
// field, a replay's status), and the lock that says the run is still going, so that
// nothing is left behind in TMPDIR even by a run killed with SIGKILL:
//
//   TMPDIR/uhf-reader-demo-sim.XXXXXX      the run's lock: a file the runner holds a
//                                          write lock on for as long as it lives
//   TMPDIR/uhf-reader-demo-sim.XXXXXX.d/   the run's folder, made after its lock
//
// The lock is made before the folder and removed after it, and is locked before it has
// its name (an O_TMPFILE linked into place), so a lock that can be taken is one whose
// run has ended, whatever ended it. Every run sweeps at its start: for each such lock
// of this user's that it can take without waiting, it removes the folder and then the
// lock. A run still going holds its lock, and another user's files are left alone.
// The lock is a POSIX record lock (fcntl F_SETLK), which belongs to the runner's
// process alone: the kernel releases it at any death of the runner, SIGKILL included,
// and COMMAND, a child, never holds it (a flock would be shared with the child until its
// exec). The descriptors are close-on-exec besides.
#ifndef UHF_SIM_RUNNER_RUN_FOLDER_H
#define UHF_SIM_RUNNER_RUN_FOLDER_H

#include "unique_fd.h"

#include <string>

namespace uhf::sim_runner {

class RunFolder {
public:
    RunFolder() = default;
    ~RunFolder() { remove(); }
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    // Makes the lock and the folder in `tmpdir` (an absolute name). False with the
    // reason, one line naming `tmpdir`, when it cannot.
    bool make(const std::string& tmpdir, std::string& error);
    bool made() const { return m_folder.valid(); }
    // The folder's absolute name, and a descriptor of it.
    const std::string& path() const { return m_path; }
    int fd() const { return m_folder.get(); }
    // Removes the folder with everything in it, then the lock; nothing when not made.
    void remove();

private:
    vt310storage::UniqueFd m_tmpdir;
    vt310storage::UniqueFd m_lock;
    vt310storage::UniqueFd m_folder;
    std::string m_lockName;  // in m_tmpdir
    std::string m_path;
};

// Removes what the runs of this user that have ended left in `tmpdir`: each folder whose
// lock can be taken, then its lock. Quiet: a TMPDIR that cannot be read is left to the
// run that needs it to name. Called before this process makes its own RunFolder: a
// POSIX lock never stands in the way of the process that holds it, so a sweep after it
// would take this run's lock for an ended run's.
void sweepEndedRuns(const std::string& tmpdir);

// The folder named `name` in the folder `parent`, with everything in it, by descriptor:
// a symbolic link is removed, never followed.
bool removeTree(int parent, const char* name);

}  // namespace uhf::sim_runner

#endif
