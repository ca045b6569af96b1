// Guards the cost of reading a SwissKnife: every read of PayloadSize, OffsetXMax or a converted
// float feature evaluates a formula, and the acquisition thread reads some of them per frame. A
// regression there (parsing or allocating per evaluation, a stack that grows on the heap, variable
// lookup by name) multiplies that cost. Measured: nanoseconds per evaluation of typical formulas,
// each as a ratio to the same expression compiled as C++ and called through a function pointer,
// timed in alternating batches of the same run.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "formula/formula.h"

namespace {

using GenApi::Formula::CompiledFormula;
using GenApi::Formula::Mode;
using Clock = std::chrono::steady_clock;

constexpr int kBatch = 1000;

struct Row {
    const char* name;
    std::string text;
    Mode mode;
    int64_t (*nativeInteger)(const int64_t*);
    double (*nativeFloat)(const double*);
    double ns = 0;
    double baselineNs = 0;
};

int64_t ProductCompare(const int64_t* v) { return v[0] * v[1] * v[2] > 1000000 ? 1 : 0; }
int64_t PayloadSize(const int64_t* v) { return v[0] * v[1] * ((v[2] + 7) / 8); }
int64_t NotLocked(const int64_t* v) { return v[0] == 0 ? 1 : 0; }
double FloatProductCompare(const double* v) { return v[0] * v[1] * v[2] > 1e6 ? 1 : 0; }
double GainConversion(const double* v) { return v[0] < 1 ? 0 : 20 * std::log10(v[0]) + v[1] / 2; }

std::vector<Row> g_rows = {
    {"product_compare_int", "A*B*C > 1000000", Mode::Integer, ProductCompare, nullptr},
    {"payload_size_int", "A*B*((C+7)/8)", Mode::Integer, PayloadSize, nullptr},
    {"not_locked_int", "(A = 0) ? 1 : 0", Mode::Integer, NotLocked, nullptr},
    {"product_compare_float", "A*B*C > 1e6", Mode::Float, nullptr, FloatProductCompare},
    {"gain_conversion_float", "A < 1 ? 0 : 20*LG(A) + B/2", Mode::Float, nullptr, GainConversion},
};

template <class V, class Evaluate>
double TimeBatch(V* values, Evaluate&& evaluate) {
    auto start = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
        values[0] += 1; // a new value each time, so nothing is hoisted out of the loop
        benchmark::DoNotOptimize(values);
        auto result = evaluate(values);
        benchmark::DoNotOptimize(result);
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

void BM_Formula(benchmark::State& state, Row* row) {
    CompiledFormula formula = CompiledFormula::Compile(row->text, {"A", "B", "C"}, row->mode);
    int64_t integers[] = {640, 480, 12};
    double reals[] = {640, 480, 12};
    double total = 0;
    double baseline = 0;
    int64_t batches = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        if (row->mode == Mode::Integer) {
            baseline += TimeBatch(integers, row->nativeInteger);
            total += TimeBatch(integers, [&](const int64_t* v) { return formula.EvaluateInteger(v); });
        } else {
            baseline += TimeBatch(reals, row->nativeFloat);
            total += TimeBatch(reals, [&](const double* v) { return formula.EvaluateFloat(v); });
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        ++batches;
    }
    row->ns = total / (batches * kBatch);
    row->baselineNs = baseline / (batches * kBatch);
    state.counters["ns_per_eval"] = row->ns;
    state.counters["ratio"] = row->ns / row->baselineNs;
}

void BM_Compile(benchmark::State& state) {
    for (auto _ : state) {
        CompiledFormula formula =
            CompiledFormula::Compile("WIDTH*HEIGHT*((PIXEL_SIZE+7)/8)", {"WIDTH", "HEIGHT", "PIXEL_SIZE"},
                                     Mode::Integer);
        benchmark::DoNotOptimize(formula);
    }
}

} // namespace

int main(int argc, char** argv) {
    for (Row& row : g_rows)
        benchmark::RegisterBenchmark(row.name, BM_Formula, &row)->UseManualTime()->MinTime(0.2);
    benchmark::RegisterBenchmark("compile_payload_size", BM_Compile);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nformula evaluation, ratio to the same expression in C++ timed in the same run:\n");
    for (const Row& row : g_rows)
        if (row.baselineNs > 0)
            std::printf("  %-24s %6.1f ns  ratio %5.2f  \"%s\"\n", row.name, row.ns, row.ns / row.baselineNs,
                        row.text.c_str());
    return 0;
}
