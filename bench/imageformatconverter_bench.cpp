// Guards the cost of writing every frame into the application's buffer: the acquisition thread
// converts each 4096 x 4096 picture once, on the frame's critical path, so a conversion loop that
// stops vectorising (or starts allocating) shows here first. Measured: time per conversion from each
// input type to each output type, as a ratio to one memcpy of the output's size timed in alternation
// in the same run (target: at most 1.5), and to one memcpy of the larger of input and output, which is
// what bounds a colour-to-grey conversion that reads three or six bytes per output byte.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <kelvo/image.h>
#include <kelvo/imageformatconverter.h>

namespace {

using Clock = std::chrono::steady_clock;
using Kelvo::EPixelType;

constexpr uint32_t kSide = 4096;
constexpr EPixelType kTypes[] = {Kelvo::PixelType_Mono8,       Kelvo::PixelType_Mono16,
                                 Kelvo::PixelType_RGB8packed,  Kelvo::PixelType_BGR8packed,
                                 Kelvo::PixelType_BGRA8packed, Kelvo::PixelType_RGB16packed};
constexpr size_t kLargest = size_t(kSide) * kSide * 6;

// Touched once, so that page faults stay out of every measurement.
std::vector<uint8_t>& Destination() {
    static std::vector<uint8_t> memory(kLargest, 1);
    return memory;
}
std::vector<uint8_t>& CopySource() {
    static std::vector<uint8_t> memory(kLargest, 2);
    return memory;
}

const Kelvo::CKelvoImage& Source(EPixelType type) {
    static std::vector<Kelvo::CKelvoImage> images(std::size(kTypes));
    const size_t index = size_t(std::find(std::begin(kTypes), std::end(kTypes), type) - std::begin(kTypes));
    Kelvo::CKelvoImage& image = images[index];
    if (!image.IsValid()) {
        image.Reset(type, kSide, kSide);
        auto* bytes = static_cast<uint8_t*>(image.GetBuffer());
        for (size_t i = 0; i < image.GetImageSize(); ++i)
            bytes[i] = uint8_t(i * 7 + (i >> 12));
    }
    return image;
}

double Milliseconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

void Convert(benchmark::State& state, EPixelType input, EPixelType output) {
    const Kelvo::CKelvoImage& source = Source(input);
    Kelvo::CImageFormatConverter converter;
    converter.SetOutputPixelFormat(output);
    converter.SetOutputBitAlignment(Kelvo::OutputBitAlignment_MsbAligned);
    const size_t outputBytes = converter.GetBufferSizeForConversion(kSide, kSide);
    const size_t largerBytes = std::max(outputBytes, source.GetImageSize());
    uint8_t* destination = Destination().data();
    const uint8_t* copySource = CopySource().data();
    double convertMs = 0, outputCopyMs = 0, largerCopyMs = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::memcpy(destination, copySource, outputBytes);
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        converter.Convert(destination, outputBytes, source);
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        std::memcpy(destination, copySource, largerBytes);
        benchmark::ClobberMemory();
        const auto t3 = Clock::now();
        outputCopyMs += Milliseconds(t0, t1);
        convertMs += Milliseconds(t1, t2);
        largerCopyMs += Milliseconds(t2, t3);
    }
    const double n = double(state.iterations());
    state.counters["convert_ms"] = convertMs / n;
    state.counters["memcpy_out_ms"] = outputCopyMs / n;
    state.counters["ratio_out"] = convertMs / outputCopyMs;
    state.counters["ratio_larger"] = convertMs / largerCopyMs;
}

const int kRegistered = [] {
    for (EPixelType input : kTypes)
        for (EPixelType output : kTypes) {
            const std::string name =
                std::string("Convert/") + Kelvo::GetPixelTypeName(input) + "_to_" + Kelvo::GetPixelTypeName(output);
            benchmark::RegisterBenchmark(name.c_str(), Convert, input, output)->Iterations(12)->Unit(benchmark::kMillisecond);
        }
    return 0;
}();

} // namespace

BENCHMARK_MAIN();
