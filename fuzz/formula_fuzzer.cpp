// Compiles arbitrary text as a formula in both modes and evaluates each result both ways, with
// variables at the integer extremes; only GenICam exceptions may come out.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <genapi/exceptions.h>

#include "formula/formula.h"

using GenApi::Formula::CompiledFormula;
using GenApi::Formula::Mode;

namespace {

const std::vector<std::string> kNames = {"A", "B", "C", "Gain.Max"};
const int64_t kIntegers[] = {3, 0, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
const double kReals[] = {2.5, 0, -9.3e18, std::numeric_limits<double>::quiet_NaN()};

void Evaluate(const CompiledFormula& formula) {
    try {
        formula.EvaluateInteger(kIntegers);
    } catch (const GenICam::RuntimeException&) {
    }
    try {
        formula.EvaluateFloat(kReals);
    } catch (const GenICam::RuntimeException&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096)
        return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    for (Mode mode : {Mode::Integer, Mode::Float}) {
        try {
            CompiledFormula formula = CompiledFormula::Compile(text, kNames, mode);
            if (formula.Text() != text || formula.Uses().size() != kNames.size() || !formula.IsCompiled())
                __builtin_trap();
            Evaluate(formula);
        } catch (const GenICam::RuntimeException&) {
        }
    }
    return 0;
}
