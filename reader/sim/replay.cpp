// SPDX-License-Identifier: MIT
#include "replay.h"

#include "results.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vt310sim {

namespace {

// The whole file; false with errno set when it cannot be read.
bool readWhole(const std::string& path, std::string& content)
{
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr)
        return false;
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        content.append(chunk, got);
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    errno = error;
    return !failed;
}

}  // namespace

Replay::Replay(std::string path) : m_path(std::move(path))
{
    if (enabled())
        load();
}

void Replay::load()
{
    std::string content;
    if (!readWhole(m_path, content)) {
        std::fprintf(stderr, "vt310-sim: replay '%s': %s\n", m_path.c_str(), std::strerror(errno));
        m_usable = false;
        return;
    }
    size_t start = 0;
    while (start < content.size()) {
        const size_t newline = content.find('\n', start);
        const size_t end = newline == std::string::npos ? content.size() : newline;
        std::string line = content.substr(start, end - start);
        start = end + 1;
        ++m_lineCount;
        if (!line.empty() && line.back() == '\r')  // a recording that went through a CRLF editor
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        Entry entry{m_lineCount, std::string(), {}};
        std::string error;
        if (!trace::parseLine(line, entry.parsed, error)) {
            std::fprintf(stderr, "vt310-sim: replay '%s' line %d: %s\n", m_path.c_str(), m_lineCount, error.c_str());
            m_usable = false;
            m_entries.clear();
            return;
        }
        entry.text = entry.parsed.isCallback ? line : entry.parsed.call;
        m_entries.push_back(std::move(entry));
    }
}

const trace::ParsedLine* Replay::take(const std::string& callText)
{
    return takeIf(callText, false);
}

const trace::ParsedLine* Replay::takeScanStep(const std::string& scanCallText, bool callbackPossible)
{
    return takeIf(scanCallText, callbackPossible);
}

int Replay::failureResult() const
{
    return m_usable ? VT310_ERR_REPLAY_DIVERGED : VT310_ERR_NOT_ATTACHED;
}

const trace::ParsedLine* Replay::takeIf(const std::string& callText, bool callbackAccepted)
{
    if (!m_usable || m_diverged)
        return nullptr;
    if (m_next == m_entries.size()) {
        diverge(m_lineCount + 1, "past the end, got " + callText);
        return nullptr;
    }
    const Entry& entry = m_entries[m_next];
    const bool matches = entry.parsed.isCallback ? callbackAccepted : entry.text == callText;
    if (!matches) {
        diverge(entry.lineNumber, "expected " + entry.text + ", got " + callText);
        return nullptr;
    }
    ++m_next;
    return &entry.parsed;
}

void Replay::diverge(int lineNumber, const std::string& what)
{
    std::fprintf(stderr, "vt310-sim: replay '%s' line %d: %s\n", m_path.c_str(), lineNumber, what.c_str());
    m_diverged = true;
}

}  // namespace vt310sim
