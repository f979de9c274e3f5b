// Runs the built demo against the simulated reader in a scratch folder of its own: the
// field file the run uses, the trace of its library calls, and what it wrote.
#ifndef UHF_TESTS_CONSOLE_FIXTURE_H
#define UHF_TESTS_CONSOLE_FIXTURE_H

#include "process.h"

#include <string>
#include <vector>

// Everything the program writes before it acts on the selection.
extern const std::string kMenu;

class DemoRun {
public:
    DemoRun();
    ~DemoRun();
    DemoRun(const DemoRun&) = delete;
    DemoRun& operator=(const DemoRun&) = delete;

    // Writes the field file the runs use; without one the simulator's built-in field.
    void setField(const std::string& json);
    std::string field() const;
    std::string fieldPath() const { return m_dir + "/field.json"; }
    std::string tracePath() const { return m_dir + "/trace.txt"; }

    // One run of the program with this standard input. Fails the test loudly when the
    // program does not end by itself.
    ProcessResult run(const std::string& input, std::vector<std::string> extraEnv = {},
                      const std::string& program = UHF_DEMO_PROGRAM);
    // Every trace line written so far, and forgets them.
    std::vector<std::string> takeTrace();

private:
    std::string m_dir;
    bool m_hasField = false;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

#endif
