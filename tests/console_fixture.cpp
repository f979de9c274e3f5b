// SPDX-License-Identifier: MIT
#include "console_fixture.h"

#include "inject_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using vt310common::Operation;

// The words of UHF_TEST_WRAPPER, which go in front of every run of the program.
std::vector<std::string> environmentWrapper()
{
    std::vector<std::string> words;
    if (const char* wrapper = std::getenv("UHF_TEST_WRAPPER")) {
        std::istringstream in(wrapper);
        for (std::string word; in >> word;)
            words.push_back(word);
    }
    return words;
}

// A run that has not ended by then hangs: a run takes under a second natively and a few
// under qemu-user, on a machine whose cores are both busy too.
constexpr int kRunTimeoutMs = 60000;
// Under a wrapper such as valgrind's memcheck a run takes some twenty to fifty times longer.
constexpr int kWrappedRunTimeoutMs = 300000;

bool is(const TraceCall& call, Operation operation)
{
    return call.operation != nullptr && call.operation->operation == operation;
}

std::string listing(const std::vector<TraceCall>& trace)
{
    std::string text;
    for (const TraceCall& call : trace)
        text += "  " + call.line + "\n";
    return text;
}

// After a successful open (a result above 0) exactly one release follows, as the last
// reader call; a failed open or none at all is followed by no release. Scan mode opens
// and releases inside the library: the program opens nothing around it.
void expectReaderReleasedOnce(const std::vector<TraceCall>& trace)
{
    bool opened = false;
    bool scanned = false;
    int opens = 0;
    int releases = 0;
    const TraceCall* lastCall = nullptr;
    for (const TraceCall& call : trace) {
        if (call.operation == nullptr)
            continue;
        lastCall = &call;
        opens += is(call, Operation::Open);
        scanned |= is(call, Operation::Scan);
        if (is(call, Operation::Open) && call.result > 0) {
            if (opened)
                ADD_FAILURE() << "the reader was opened twice:\n" << listing(trace);
            opened = true;
        }
        if (is(call, Operation::Release)) {
            ++releases;
            if (!opened)
                ADD_FAILURE() << "a release without a successful open before it:\n" << listing(trace);
        }
    }
    if (opened) {
        EXPECT_EQ(releases, 1) << "the opened reader was not released exactly once:\n" << listing(trace);
        EXPECT_TRUE(is(*lastCall, Operation::Release)) << "the release is not the last reader call:\n"
                                                       << listing(trace);
    } else {
        EXPECT_EQ(releases, 0) << listing(trace);
    }
    if (scanned) {
        EXPECT_EQ(opens, 0) << "the program opened the reader around scan mode:\n" << listing(trace);
    }
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace

// Every line is read as the simulator's replay reads it: a reader call with its result
// ("injected" when the field file forced it), or "callback(N)".
std::vector<TraceCall> parseTrace(const std::vector<std::string>& lines)
{
    std::vector<TraceCall> trace;
    for (const std::string& line : lines) {
        vt310trace::ParsedLine parsed;
        std::string error;
        if (!vt310trace::parseLine(line, parsed, error))
            ADD_FAILURE() << "a trace line of no known shape (" << error << "): " << line;
        const std::string injected = " injected";
        const bool forced = parsed.resultText.size() > injected.size()
                            && parsed.resultText.compare(parsed.resultText.size() - injected.size(),
                                                         injected.size(), injected) == 0;
        trace.push_back({parsed.operation, parsed.result, forced, line});
    }
    return trace;
}

void vt310common::PrintTo(Operation operation, std::ostream* os)
{
    *os << vt310field::injectKeyOf(operation);
}

std::vector<std::string> DemoResult::traceLines() const
{
    std::vector<std::string> lines;
    for (const TraceCall& call : trace)
        lines.push_back(call.line);
    return lines;
}

void DemoRun::setField(const std::string& json)
{
    writeFile(fieldPath(), json);
    m_namesField = true;
}

void DemoRun::setFieldMissing()
{
    std::remove(fieldPath().c_str());
    m_namesField = true;
}

std::string DemoRun::field() const
{
    return contentOf(fieldPath());
}

DemoResult DemoRun::run(const std::string& input, const std::vector<std::string>& extraEnv)
{
    const std::vector<std::string> outerWrapper = environmentWrapper();
    std::vector<std::string> command = m_wrapper;
    command.insert(command.end(), outerWrapper.begin(), outerWrapper.end());
    const std::vector<std::string> program = m_command.empty() ? targetCommand(m_program) : m_command;
    command.insert(command.end(), program.begin(), program.end());

    ProcessOptions options;
    options.input = input;
    options.env = {"VT310_SIM_TRACE=" + tracePath()};
    options.unset = {"VT310_SIM_FIELD"};
    if (m_namesField)
        options.env.push_back("VT310_SIM_FIELD=" + fieldPath());
    options.env.insert(options.env.end(), extraEnv.begin(), extraEnv.end());
    options.timeoutMs = outerWrapper.empty() ? kRunTimeoutMs : kWrappedRunTimeoutMs;

    // The trace file gathers the lines of every run until takeTrace(); this run's lines
    // are those after its present end.
    const size_t traceBefore = contentOf(tracePath()).size();
    DemoResult result;
    static_cast<ProcessResult&>(result) = runProcess(command, options);
    const std::string trace = contentOf(tracePath());
    result.trace = parseTrace(linesOf(trace.substr(std::min(traceBefore, trace.size()))));

    EXPECT_FALSE(result.timedOut) << "the program did not end";
    EXPECT_EQ(result.signal, 0) << "the program was killed by a signal";
    EXPECT_EQ(result.exitStatus, 0) << "the program's exit status is always 0\n" << result.err;
    expectReaderReleasedOnce(result.trace);
    return result;
}

std::vector<std::string> DemoRun::takeTrace()
{
    std::vector<std::string> lines = linesOf(contentOf(tracePath()));
    std::remove(tracePath().c_str());
    return lines;
}
