// SPDX-License-Identifier: MIT
// COMMAND as uhf-reader-demo-sim runs it: the only process the runner starts, in a
// process group of its own, given the terminal's foreground while it runs, waited for
// with every process it started, and ended with them when the runner is asked to end.
//
// - The signals that end a run (SIGINT, SIGQUIT, SIGTERM, SIGHUP) and SIGCHLD are
//   blocked from the runner's first instruction and taken with sigtimedwait: nothing
//   runs in a signal handler, and one that comes during the set-up waits, pending, until
//   the set-up has cleaned up after itself.
// - COMMAND's group gets the terminal's foreground when the runner has it, so Ctrl-C
//   and Ctrl-\ reach COMMAND and everything it started; the runner takes it back after.
// - A signal to the runner is passed to COMMAND's whole group. Processes of the group
//   left once COMMAND has ended, or still there kGraceSeconds after a signal was passed
//   on, get SIGTERM, then SIGKILL after as long again; a second signal to the runner
//   sends SIGKILL at once. The runner waits no longer than that: a process that does not
//   die even of SIGKILL (stuck in the kernel) is left.
// - The runner is a child subreaper, so the processes COMMAND leaves behind are its to
//   reap; COMMAND gets SIGKILL when the runner dies (PR_SET_PDEATHSIG), whatever kills it.
// - COMMAND starts with every signal's default action and none blocked.
#ifndef UHF_SIM_RUNNER_SUPERVISE_H
#define UHF_SIM_RUNNER_SUPERVISE_H

#include <string>
#include <vector>

namespace uhf::sim_runner {

constexpr int kGraceSeconds = 3;

// Blocks the signals that end a run and SIGCHLD, with their default actions (one that
// came ignored from the runner's parent too), and makes the runner a subreaper.
void takeOverSignals();

// A signal that ends the run and has come meanwhile, taken off; 0 when none.
int endingSignalPending();

struct Outcome {
    int status = 0;     // what the runner exits with
    bool ran = false;   // COMMAND started (false: it could not be run, and was named)
};

// Runs `argv` (the emulator's words, if any, in front of COMMAND's) with the runner's
// environment and waits as above. `me` names the runner in messages; `emulated` says
// whether an emulator was put in front (no hint to set one then).
Outcome runCommand(const std::vector<std::string>& argv, const char* me, bool emulated);

}  // namespace uhf::sim_runner

#endif
