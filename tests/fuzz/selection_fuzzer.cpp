// SPDX-License-Identifier: MIT
// Arbitrary bytes as standard input: the demo shows its menu, answers with the command
// named or "Wrong selection", and returns 0.
#include "demo.h"
#include "field_builder.h"
#include "messages.h"

#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The simulated reader on a field of its own, with a scan that does not pause.
    static const QString path = QDir::temp().filePath("uhf-selection-fuzzer-field.json");
    const std::string json = FieldBuilder().tag("3008", "00000000000000000000").scan({1}, 1, 0).json();
    QFile field(path);
    if (!field.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || field.write(json.data(), static_cast<qint64>(json.size())) < 0)
        std::abort();
    field.close();
    setenv("VT310_SIM_FIELD", qPrintable(path), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::istringstream in(input);
    std::ostringstream out;
    std::streambuf* keyboard = std::cin.rdbuf(in.rdbuf());
    std::streambuf* console = std::cout.rdbuf(out.rdbuf());
    std::cin.clear();
    const int status = uhf_reader_demo_main();
    std::cin.rdbuf(keyboard);
    std::cout.rdbuf(console);

    const std::string line = input.substr(0, input.find('\n'));
    const std::string shown = out.str();
    const size_t answer = shown.find(kPrompt);
    if (status != 0 || answer == std::string::npos)
        std::abort();
    const std::string reply = shown.substr(answer + kPrompt.size());
    const bool known = line.size() == 1 && line[0] >= '1' && line[0] <= '6';
    if (known == (reply == kWrongSelection))
        std::abort();
    return 0;
}
