// SPDX-License-Identifier: MIT
// A run of the demo paused between the load of its field and its save, without timing,
// for the tests of what a claim of the field file keeps to while a run holds it: the
// simulator's (tests/held_claim_test.cpp) and the capture program's
// (tools/capture/tests/capture_claim_test.cpp).
//
// The run's trace is a FIFO the test has filled, so its first trace line, written after
// its claim and its load, waits until the test drains the FIFO; the test knows the load
// is done from inotify (the field file closed after reading). Meanwhile the test removes
// the lock, swaps the folder or runs a second program, then lets the first one go on.
#ifndef UHF_TESTS_PAUSED_RUN_H
#define UHF_TESTS_PAUSED_RUN_H

#include "console_fixture.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// The build tree's demo run to its end with `input` and the simulator's settings `env`,
// none inherited; `prefix` goes in front of it, `demo` stands for it (another copy of
// it, as another user). It must neither wait nor fail.
inline ProcessResult runDemoToItsEnd(const std::string& input, const std::vector<std::string>& env,
                                     const std::vector<std::string>& prefix = {},
                                     const std::vector<std::string>& demo = {})
{
    ProcessOptions options;
    options.input = input;
    options.env = env;
    options.unset = {"VT310_SIM_FIELD", "VT310_SIM_TRACE", "VT310_SIM_REPLAY", "VT310_RECORD"};
    std::vector<std::string> command = prefix;
    for (const std::string& word : demo.empty() ? targetCommand(UHF_DEMO_PROGRAM) : demo)
        command.push_back(word);
    ProcessResult result = runProcess(command, options);
    EXPECT_FALSE(result.timedOut) << "the run waited";
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    return result;
}

// The demo run with `input` on the field `field`, paused once it has claimed and loaded
// it: `meanwhile` runs then, and the run goes on once it returns. The trace's FIFO is
// made in `scratch`.
inline ProcessResult runPausedAfterItsLoad(const ScratchFolder& scratch, const std::string& field,
                                           const std::string& input, const std::function<void()>& meanwhile)
{
    const std::string trace = scratch.path("trace.fifo");
    EXPECT_EQ(mkfifo(trace.c_str(), 0600), 0);
    const int drain = open(trace.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int fill = open(trace.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(drain, 0);
    EXPECT_GE(fill, 0);
    // A full FIFO: the run's first trace line waits until the test reads.
    fcntl(fill, F_SETPIPE_SZ, 4096);
    const std::string filler(4096, '#');
    while (write(fill, filler.data(), filler.size()) > 0 || errno == EINTR) {
    }
    EXPECT_EQ(errno, EAGAIN);
    while (write(fill, filler.data(), 1) > 0) {
    }

    const int events = inotify_init1(IN_CLOEXEC);
    EXPECT_GE(events, 0);
    EXPECT_GE(inotify_add_watch(events, field.c_str(), IN_CLOSE_NOWRITE), 0) << field;

    ProcessResult first;
    std::thread run([&] { first = runDemoToItsEnd(input, {"VT310_SIM_FIELD=" + field, "VT310_SIM_TRACE=" + trace}); });
    // The field file read and closed: the claim is taken, and the load done.
    pollfd ready{events, POLLIN, 0};
    const bool loaded = poll(&ready, 1, 120000) == 1;
    EXPECT_TRUE(loaded) << "the run never read its field";
    if (loaded)
        meanwhile();
    // Let it go on: with the test's writing end closed, the FIFO ends when the run ends.
    close(fill);
    fcntl(drain, F_SETFL, 0);
    char buffer[65536];
    while (read(drain, buffer, sizeof buffer) > 0 || errno == EINTR) {
    }
    run.join();
    close(drain);
    close(events);
    return first;
}

#endif
