// SPDX-License-Identifier: MIT
// The field file's load and save on their own, with no program around them: a field of
// TAGS tags with 90 bytes of user memory each (3,000 of them near the loader's 1 MiB),
// parsed from its JSON and written to it again. benchmarks/tests/field_cost_test.cpp
// holds the whole commands to Python's json module by instruction counts.
#include "field.h"
#include "field_file.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

vt310field::Field fieldOf(int tags)
{
    vt310field::Field field;
    for (int i = 0; i < tags; ++i) {
        vt310field::Tag tag;
        vt310field::Bytes epc = {0x30, 0x08, 0x33, 0xB2, 0xDD, 0xD9, 0, 0, 0, 0, 0, 0};
        epc[8] = static_cast<std::uint8_t>(i >> 8);
        epc[9] = static_cast<std::uint8_t>(i);
        tag.setEpc(epc);
        tag.user.assign(90, static_cast<std::uint8_t>(i));
        field.tags.push_back(tag);
    }
    return field;
}

void Load(benchmark::State& state)
{
    const int tags = static_cast<int>(state.range(0));
    const std::string json = vt310field::fieldToJson(fieldOf(tags));
    for (auto _ : state) {
        vt310field::Field field;
        std::string error;
        if (!vt310field::parseField(json, field, error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(field.tags.data());
    }
    state.SetItemsProcessed(state.iterations() * tags);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(json.size()));
}
BENCHMARK(Load)->Arg(1500)->Arg(3000);

void Save(benchmark::State& state)
{
    const int tags = static_cast<int>(state.range(0));
    vt310field::Field field;
    std::string error;
    if (!vt310field::parseField(vt310field::fieldToJson(fieldOf(tags)), field, error))
        state.SkipWithError(error.c_str());
    for (auto _ : state) {
        std::string content;
        if (!vt310field::fieldFileContent(field, content, error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(content.data());
    }
    state.SetItemsProcessed(state.iterations() * tags);
}
BENCHMARK(Save)->Arg(1500)->Arg(3000);

}  // namespace

BENCHMARK_MAIN();
