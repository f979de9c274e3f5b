#include "console_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

const std::string kMenu =
    "VANT RFID USB UHF Reader  Demo(Console)\n\n"
    "demo function\n1:read EPC\n2:read  user data\n3:write user data\n4:Scan Reader\n5:Change EPC\n6:exit\n \n"
    "input your selection(1 - 6):\n";

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

DemoRun::DemoRun()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "uhf-demo-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a scratch folder");
    m_dir = pattern;
}

DemoRun::~DemoRun()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
}

void DemoRun::setField(const std::string& json)
{
    writeFile(fieldPath(), json);
    m_hasField = true;
}

std::string DemoRun::field() const
{
    return readFile(fieldPath());
}

ProcessResult DemoRun::run(const std::string& input, std::vector<std::string> extraEnv,
                           const std::string& program)
{
    ProcessOptions options;
    options.input = input;
    options.env = {"VT310_SIM_TRACE=" + tracePath()};
    options.unset = {"VT310_SIM_FIELD"};
    if (m_hasField)
        options.env.push_back("VT310_SIM_FIELD=" + fieldPath());
    options.env.insert(options.env.end(), extraEnv.begin(), extraEnv.end());
    ProcessResult result = runProcess(targetCommand(program), options);
    EXPECT_FALSE(result.timedOut) << "the program did not end";
    EXPECT_EQ(result.signal, 0) << "the program was killed by a signal";
    return result;
}

std::vector<std::string> DemoRun::takeTrace()
{
    std::vector<std::string> lines;
    std::istringstream in(readFile(tracePath()));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::remove(tracePath().c_str());
    return lines;
}
