// SPDX-License-Identifier: MIT
#include "replay.h"

#include "cut_line.h"
#include "printable.h"
#include "recording_header.h"
#include "results.h"
#include "regular_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace vt310common;
namespace trace = vt310trace;

namespace vt310sim {

// Reads a file's lines one at a time through a buffer of its own. A line is what lies
// before a newline; a line ending in CR (a recording that went through a CRLF editor)
// loses the CR. What follows the last newline, when anything does, is a line cut short.
class Replay::LineReader {
public:
    explicit LineReader(vt310storage::UniqueFd fd) : m_fd(std::move(fd)) {}

    // Line: a whole line, ended by its newline. Cut: the file ends inside a line, which
    // `line` holds as far as it goes.
    enum class Outcome { Line, End, Cut, TooLong, Failed };

    Outcome next(std::string& line)
    {
        line.clear();
        m_lineStart = m_position;
        for (;;) {
            const std::size_t newline = m_buffer.find('\n', m_start);
            if (newline != std::string::npos) {
                line.append(m_buffer, m_start, newline - m_start);
                m_position += newline - m_start + 1;
                m_start = newline + 1;
                return finish(line);
            }
            line.append(m_buffer, m_start, std::string::npos);
            m_position += m_buffer.size() - m_start;
            m_buffer.clear();
            m_start = 0;
            if (line.size() > kMaxRecordingLineBytes)
                return Outcome::TooLong;
            if (m_atEnd)
                return line.empty() ? Outcome::End : Outcome::Cut;
            if (!fill())
                return Outcome::Failed;
        }
    }

    // The byte offsets of the start of the line last read, and of what follows it.
    std::uint64_t lineStart() const { return m_lineStart; }
    std::uint64_t position() const { return m_position; }

    bool rewind()
    {
        m_buffer.clear();
        m_start = 0;
        m_atEnd = false;
        m_position = 0;
        m_lineStart = 0;
        return ::lseek(m_fd.get(), 0, SEEK_SET) == 0;
    }

private:
    Outcome finish(std::string& line)
    {
        if (line.size() > kMaxRecordingLineBytes)
            return Outcome::TooLong;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return Outcome::Line;
    }

    bool fill()
    {
        char chunk[65536];
        for (;;) {
            const ssize_t got = ::read(m_fd.get(), chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return false;
            if (got == 0)
                m_atEnd = true;
            m_buffer.assign(chunk, static_cast<std::size_t>(got));
            return true;
        }
    }

    vt310storage::UniqueFd m_fd;
    std::string m_buffer;
    std::size_t m_start = 0;
    bool m_atEnd = false;
    std::uint64_t m_position = 0;   // bytes taken off the file as lines so far
    std::uint64_t m_lineStart = 0;  // where the line last read begins
};

Replay::Replay(std::string path, std::uint64_t firstLineNumber)
    : m_path(std::move(path)), m_firstLineNumber(firstLineNumber)
{
    load();
}

Replay::~Replay() = default;

namespace {

bool isSkipped(const std::string& line)
{
    return line.empty() || line[0] == '#';
}

std::string cutLinesText(std::uint64_t count)
{
    return std::to_string(count) + (count == 1 ? " cut line skipped" : " cut lines skipped");
}

std::string tooLongText()
{
    return "longer than " + std::to_string(kMaxRecordingLineBytes) + " bytes; no trace line is";
}

}  // namespace

void Replay::report(const std::string& where, const std::string& what) const
{
    // The path and the text as bytes that stay on one line: a name may hold a newline.
    std::fprintf(stderr, "vt310-sim: replay '%s'%s: %s\n", printable(m_path).c_str(), where.c_str(),
                 printable(what).c_str());
}

std::string Replay::lineText(std::uint64_t index) const
{
    return " line " + std::to_string(m_firstLineNumber + index);
}

void Replay::load()
{
    const auto unusable = [&](const std::string& where, const std::string& what) {
        report(where, what);
        m_usable = false;
        m_lines.reset();
    };
    struct stat status {};
    std::string error;
    vt310storage::UniqueFd fd = vt310storage::openRegularFile(m_path, status, error);
    if (!fd.valid())
        return unusable("", error);
    m_opened = true;
    m_device = status.st_dev;
    m_inode = status.st_ino;
    m_lines = std::make_unique<LineReader>(std::move(fd));
    if (static_cast<std::uint64_t>(status.st_size) > kMaxRecordingBytes)
        return unusable("", std::to_string(status.st_size) + " bytes; a recording is at most " +
                                std::to_string(kMaxRecordingBytes));
    // Every line is checked before the first call, so that a recording that would fail
    // half-way is refused whole.
    std::string line;
    trace::ParsedLine parsed;
    std::vector<std::uint64_t> headers;  // the lines that begin a recording of uhf-reader-record
    std::uint64_t firstCutLine = 0;
    std::uint64_t lastCutLine = 0;
    std::string cutOffWhere;  // where the file ends inside a line, if it does, and what is said of it
    std::string cutOff;
    for (;;) {
        const LineReader::Outcome outcome = m_lines->next(line);
        if (outcome == LineReader::Outcome::End)
            break;
        if (outcome == LineReader::Outcome::Failed)
            return unusable("", std::strerror(errno));
        const std::string where = lineText(m_lineCount);
        if (outcome == LineReader::Outcome::TooLong)
            return unusable(where, tooLongText());
        if (outcome == LineReader::Outcome::Cut) {
            // A writer ends every line with its newline: this one was cut short. What it
            // holds is not taken; the whole lines before it are.
            const std::string before = m_lineCount == 0   ? "nothing before it is replayed"
                                       : m_lineCount == 1 ? "the line before it is replayed"
                                                          : "the " + std::to_string(m_lineCount) +
                                                                " lines before it are replayed";
            cutOffWhere = where;
            cutOff = "cut off at byte offset " + std::to_string(m_lines->position()) +
                     ", inside the line that begins at offset " + std::to_string(m_lines->lineStart()) + "; " + before;
            break;
        }
        // A line cut short by a writer killed part way through it, which the next writer
        // marked: no call recorded whole, and it costs only itself. Anything else that
        // does not read as a line makes the recording no recording to replay.
        if (trace::isCutLine(line)) {
            lastCutLine = m_firstLineNumber + m_lineCount;
            if (m_cutLines++ == 0)
                firstCutLine = lastCutLine;
        } else if (!isSkipped(line) && !trace::parseLine(line, parsed, error)) {
            return unusable(where, error);
        }
        if (line.compare(0, kRecordingHeaderPrefix.size(), kRecordingHeaderPrefix) == 0)
            headers.push_back(m_firstLineNumber + m_lineCount);
        ++m_lineCount;
    }
    // Recordings added one after another: each run's calls start from a fresh reader,
    // which no one run of a program answers in turn.
    if (headers.size() > 1) {
        if (!cutOff.empty())
            report(cutOffWhere, cutOff);
        return unusable("", "holds " + std::to_string(headers.size()) + " recordings (lines " +
                                std::to_string(headers[0]) + " and " + std::to_string(headers[1]) +
                                (headers.size() > 2 ? ", ..." : "") +
                                "), added one after another by uhf-reader-record --append; replay one of them");
    }
    // The lines skipped, first in the file, then where it ends.
    if (m_cutLines > 0) {
        const std::string mark(trace::kCutLineEnd.substr(1));
        report(" line " + std::to_string(firstCutLine),
               "cut short by a writer killed part way through it (marked '" + mark + "'); skipped, " +
                   (m_cutLines == 1 ? std::string("the only such line")
                                    : std::to_string(m_cutLines) + " such lines in all, the last line " +
                                          std::to_string(lastCutLine)));
    }
    if (!cutOff.empty())
        report(cutOffWhere, cutOff);
    if (!m_lines->rewind())
        return unusable("", std::strerror(errno));
    m_lineIndex = 0;
}

bool Replay::fileIdentity(dev_t& device, ino_t& inode) const
{
    device = m_device;
    inode = m_inode;
    return m_opened;
}

bool Replay::readEntry()
{
    std::string line;
    std::string error;
    for (;;) {
        // Only the lines checked when the replay started: a cut line, or lines appended
        // since, are not replayed.
        if (m_lineIndex >= m_lineCount)
            return false;
        const LineReader::Outcome outcome = m_lines->next(line);
        ++m_lineIndex;
        // A cut line was counted and said when the replay started.
        if (outcome == LineReader::Outcome::Line && (isSkipped(line) || trace::isCutLine(line)))
            continue;
        if (outcome == LineReader::Outcome::Line && trace::parseLine(line, m_line, error)) {
            m_lineCall = m_line.isCallback ? line : m_line.call;
            return true;
        }
        // The file was checked line by line when the replay started: it changed since.
        diverge(m_firstLineNumber + m_lineIndex - 1, "the recording changed while it was replayed");
        return false;
    }
}

Answer Replay::answerOf(const trace::ParsedLine* line) const
{
    Answer answer;
    answer.result = line != nullptr ? line->result : failureResult();
    answer.resultText = line != nullptr ? line->resultText : trace::resultText(answer.result, false);
    if (line != nullptr && line->hasOutputs) {
        answer.hasOutputs = true;
        answer.firstOutput = line->firstOutput;
        answer.secondOutput = line->secondOutput;
        answer.bytes = line->bytes;
    }
    return answer;
}

Answer Replay::answer(const Request& request)
{
    return answerOf(take(request.callText, false));
}

Answer Replay::startScan(const Request& request)
{
    m_scan = request;
    m_scanEnd = Answer{};
    Answer started;
    started.result = 0;
    return started;
}

std::optional<ScanStep> Replay::nextScanStep()
{
    const trace::ParsedLine* step = take(m_scan.callText, m_scan.callbackGiven);
    if (step != nullptr && step->isCallback)
        return ScanStep{step->readerId, 0};
    m_scanEnd = answerOf(step);
    return std::nullopt;
}

Answer Replay::endScan(bool threadRan)
{
    if (threadRan)
        return m_scanEnd;
    Answer failed;
    failed.result = VT310_ERR_NOT_ATTACHED;
    failed.resultText = trace::resultText(failed.result, false);
    return failed;
}

int Replay::failureResult() const
{
    return m_usable ? VT310_ERR_REPLAY_DIVERGED : VT310_ERR_NOT_ATTACHED;
}

const trace::ParsedLine* Replay::take(const std::string& callText, bool callbackAccepted)
{
    if (!m_usable || m_diverged)
        return nullptr;
    if (!m_lineReady) {
        if (!readEntry()) {
            if (!m_diverged)
                diverge(m_firstLineNumber + m_lineCount, "past the end, got " + callText);
            return nullptr;
        }
        m_lineReady = true;
    }
    const bool matches = m_line.isCallback ? callbackAccepted : m_lineCall == callText;
    if (!matches) {
        diverge(m_firstLineNumber + m_lineIndex - 1, "expected " + m_lineCall + ", got " + callText);
        return nullptr;
    }
    m_lineReady = false;
    return &m_line;
}

void Replay::diverge(std::uint64_t lineNumber, const std::string& what)
{
    report(" line " + std::to_string(lineNumber), what);
    m_diverged = true;
    m_divergedLine = lineNumber;
}

std::string Replay::ending()
{
    if (!m_usable)
        return "unusable";
    const std::string ending = playedEnding();
    return m_cutLines == 0 ? ending : ending + ", " + cutLinesText(m_cutLines);
}

std::string Replay::playedEnding()
{
    if (m_diverged)
        return "diverged at line " + std::to_string(m_divergedLine);
    // The calls left: the one read ahead and not taken, and every one after it.
    std::uint64_t left = 0;
    std::uint64_t firstLine = 0;
    std::string firstCall;
    const auto count = [&] {
        if (m_line.isCallback)
            return;
        if (left++ == 0) {
            firstLine = m_firstLineNumber + m_lineIndex - 1;
            firstCall = m_lineCall;
        }
    };
    if (m_lineReady)
        count();
    while (readEntry())
        count();
    if (m_diverged)  // the recording changed while it was replayed, said by readEntry
        return "diverged at line " + std::to_string(m_divergedLine);
    if (left == 0)
        return "complete";
    report(lineText(firstLine - m_firstLineNumber),
           std::to_string(left) + (left == 1 ? " recorded call was" : " recorded calls were") +
               " left unplayed when the program ended, the first " + firstCall);
    return "left " + std::to_string(left) + " from line " + std::to_string(firstLine);
}

}  // namespace vt310sim
