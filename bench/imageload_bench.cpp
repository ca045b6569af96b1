// Guards what Load adds to decoding: a camera replaying a folder loads one file per frame under the
// grabber's lock, so time spent beyond the decoder itself (reading the file, checks, copies, pixel
// transformations) comes straight out of the frame rate. Measured: time per Load of a 1920 x 1080
// RGB PNG (and 16-bit and grey variants) as a ratio to libpng's own simplified reader decoding the
// same file from memory, timed in alternation in the same run.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <png.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <kelvo/image.h>

namespace {

using Clock = std::chrono::steady_clock;

// A picture with the texture of a photograph (gradients and noise), so that compression neither
// collapses it nor gives up on it.
std::string MakeFile(Kelvo::EPixelType type, const char* name) {
    Kelvo::CKelvoImage image(type, 1920, 1080);
    auto* bytes = static_cast<uint8_t*>(image.GetBuffer());
    uint32_t noise = 12345;
    for (size_t i = 0; i < image.GetImageSize(); ++i) {
        noise = noise * 1103515245u + 12345u;
        bytes[i] = uint8_t((i / 7) % 200 + (noise >> 28));
    }
    const std::string path =
        (std::filesystem::temp_directory_path() / (std::string("imageload-") + std::to_string(::getpid()) + name))
            .string();
    image.Save(Kelvo::ImageFileFormat_Png, path.c_str());
    return path;
}

double Milliseconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// libpng alone: the file's bytes in memory, decoded in the file's own format.
void DecodeWithLibpng(const std::vector<uint8_t>& file, std::vector<uint8_t>& pixels) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, file.data(), file.size());
    pixels.resize(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
    png_image_free(&image);
}

void Load(benchmark::State& state, Kelvo::EPixelType type, const char* name) {
    const std::string path = MakeFile(type, name);
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> pixels;
    Kelvo::CKelvoImage image;
    double loadMs = 0, libpngMs = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        DecodeWithLibpng(file, pixels);
        benchmark::DoNotOptimize(pixels.data());
        const auto t1 = Clock::now();
        image.Load(path.c_str());
        benchmark::DoNotOptimize(image.GetBuffer());
        const auto t2 = Clock::now();
        libpngMs += Milliseconds(t0, t1);
        loadMs += Milliseconds(t1, t2);
    }
    std::remove(path.c_str());
    state.counters["load_ms"] = loadMs / double(state.iterations());
    state.counters["libpng_ms"] = libpngMs / double(state.iterations());
    state.counters["ratio"] = loadMs / libpngMs;
}

void BM_LoadRgb8Png(benchmark::State& state) { Load(state, Kelvo::PixelType_RGB8packed, "rgb8.png"); }
void BM_LoadRgb16Png(benchmark::State& state) { Load(state, Kelvo::PixelType_RGB16packed, "rgb16.png"); }
void BM_LoadMono8Png(benchmark::State& state) { Load(state, Kelvo::PixelType_Mono8, "mono8.png"); }

BENCHMARK(BM_LoadRgb8Png)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadRgb16Png)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadMono8Png)->Iterations(30)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
