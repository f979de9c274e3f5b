// SPDX-License-Identifier: MIT
// The program's per-tag path: splitting an inventory buffer, hex text and listing.
#include "demo.h"
#include "VT310.h"

#include <benchmark/benchmark.h>

#include <iostream>
#include <vector>

namespace {

// Discards the console output, as /dev/null would, without a system call per line.
class NullBuffer : public std::streambuf {
protected:
    // Returning the character reports success, so the stream never goes bad and keeps formatting
    // every line.
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Each record takes 13 bytes, a length byte of 12 and the EPC: tag 2 gives 12, 62, 63 up to 73.
// The caller keeps tags * 13 within the buffer. Bytes wrap at 256, so EPCs repeat from tag 256 on.
std::vector<unsigned char> inventoryOf(int tags)
{
    std::vector<unsigned char> buffer(VT310_INVENTORY_BUFFER_BYTES);
    int at = 0;
    for (int i = 0; i < tags; ++i) {
        buffer[at++] = 12;
        for (int b = 0; b < 12; ++b)
            buffer[at++] = static_cast<unsigned char>(i * 31 + b);
    }
    return buffer;
}

void SplitAndList(benchmark::State& state)
{
    const int tags = static_cast<int>(state.range(0));
    std::vector<unsigned char> buffer = inventoryOf(tags);
    NullBuffer discard;
    std::streambuf* console = std::cout.rdbuf(&discard);
    QList<QByteArray> epcs;
    for (auto _ : state) {
        SplitEPCs(tags, buffer.data(), epcs);
        ListEPCs(epcs, tags);
    }
    // Put back before discard goes out of scope, as std::cout outlives it and would keep a
    // dangling buffer.
    std::cout.rdbuf(console);
    // Counting tags, not iterations, makes the rates for 10 and 1000 tags comparable.
    state.SetItemsProcessed(state.iterations() * tags);
}
BENCHMARK(SplitAndList)->Arg(10)->Arg(1000);

void HexText(benchmark::State& state)
{
    std::vector<unsigned char> epc(12, 0xA5);
    for (auto _ : state)
        benchmark::DoNotOptimize(HexToStr(reinterpret_cast<char*>(epc.data()), 12));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(HexText);

}  // namespace

BENCHMARK_MAIN();
