// Guards what replaying image files costs, through CTlFactory and the real plug-in:
// - a folder of 1920 x 1080 RGB PNG files into Mono8 buffers of the same size: time per frame against
//   libpng's simplified reader decoding the same files alone, in alternation in the same run
//   (target at most 1.2): reading, checks, copies and the conversion beyond the decoder show here;
// - the same replay with an application polling RetrieveResult and QueueBuffer: the longest call
//   is the longest the grabber's lock was held while files load (one frame at 30 fps is 33 ms);
// - a single cached 4096 x 4096 Mono8 file: time per frame against one memcpy of the frame
//   (target at most 2.5), as for test images.
// Pass --quick for fewer iterations.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <png.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <kelvo/image.h>

#include "emulatedcamera.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using VovEdoBench::CCamera;
using VovEdoBench::Devices;

bool g_quick = false;
std::vector<std::string> g_summary;
constexpr size_t kFolderFiles = 8;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

template <class... Values>
void Summary(bool ok, const char* format, Values... values) {
    char line[256];
    std::snprintf(line, sizeof line, format, values...);
    g_summary.push_back(std::string(line) + (ok ? " ok" : " ABOVE TARGET"));
}

double Median(std::vector<double> values) {
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A folder of its own for the run, removed with the object.
class CScratch {
public:
    CScratch() : m_path(fs::temp_directory_path() / ("imagefile-bench-" + std::to_string(::getpid()))) {
        fs::remove_all(m_path);
        fs::create_directories(m_path);
    }
    ~CScratch() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

CScratch& Scratch() {
    static CScratch scratch;
    return scratch;
}

// Pictures with the texture of a photograph (gradients and noise), each a little different.
void SavePicture(const fs::path& path, Kelvo::EPixelType type, uint32_t width, uint32_t height, uint32_t seed) {
    Kelvo::CKelvoImage image(type, width, height);
    auto* bytes = static_cast<uint8_t*>(image.GetBuffer());
    uint32_t noise = 12345 + seed;
    for (size_t i = 0; i < image.GetImageSize(); ++i) {
        noise = noise * 1103515245u + 12345u;
        bytes[i] = uint8_t((i / 7 + seed * 13) % 200 + (noise >> 28));
    }
    image.Save(Kelvo::ImageFileFormat_Png, path.c_str());
}

// The folder of 1920 x 1080 RGB files, sorted as the camera shows them.
const std::vector<std::string>& Folder() {
    static const std::vector<std::string> files = [] {
        std::vector<std::string> paths;
        const fs::path folder = Scratch().Path() / "folder";
        fs::create_directories(folder);
        for (size_t i = 0; i < kFolderFiles; ++i) {
            const fs::path path = folder / ("frame" + std::to_string(i) + ".png");
            SavePicture(path, Kelvo::PixelType_RGB8packed, 1920, 1080, uint32_t(i));
            paths.push_back(path.string());
        }
        return paths;
    }();
    return files;
}

// libpng alone: the file read and decoded in its own format.
void DecodeWithLibpng(const std::string& path, std::vector<uint8_t>& pixels) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return;
    pixels.resize(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
    png_image_free(&image);
}

void ReplayCamera(CCamera& camera, const std::string& filename, const char* width, const char* height) {
    camera.Configure({{"Width", width}, {"Height", height}, {"PixelFormat", "Mono8"},
                      {"TestImageSelector", "Off"}, {"ImageFileMode", "On"}, {"ExposureTimeAbs", "100"},
                      {"AcquisitionFrameRateEnable", "0"}, {"AcquisitionMode", "Continuous"}});
    camera.Configure({{"ImageFilename", filename.c_str()}});
}

void BM_ReplayFolder1080(benchmark::State& state) {
    if (Devices().empty())
        return state.SkipWithError("no emulated camera (KELVO_VOVEDO)");
    const std::vector<std::string>& files = Folder();
    CCamera camera(Devices()[0]);
    ReplayCamera(camera, fs::path(files[0]).parent_path().string(), "1920", "1080");
    constexpr size_t kQueued = 4;
    camera.Prepare(kQueued);
    camera.Execute("AcquisitionStart");
    std::vector<uint8_t> pixels;
    size_t next = 0; // the file the camera shows next
    double frameMs = 0, decodeMs = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!camera.GrabAll())
            return state.SkipWithError("a frame failed or did not come");
        const auto t1 = Clock::now();
        for (size_t i = 0; i < kQueued; ++i) {
            DecodeWithLibpng(files[(next + i) % files.size()], pixels);
            benchmark::DoNotOptimize(pixels.data());
        }
        const auto t2 = Clock::now();
        next = (next + kQueued) % files.size();
        frameMs += Ms(t1 - t0) / kQueued;
        decodeMs += Ms(t2 - t1) / kQueued;
        state.SetIterationTime(Ms(t1 - t0) * 1e-3);
    }
    const double n = double(state.iterations());
    state.counters["frame_ms"] = frameMs / n;
    state.counters["libpng_ms"] = decodeMs / n;
    state.counters["ratio"] = frameMs / decodeMs;
    Summary(frameMs / decodeMs <= 1.2, "folder of 1920x1080 RGB PNG into Mono8: %.2f ms per frame, libpng alone %.2f ms, ratio %.3f (target 1.2)",
            frameMs / n, decodeMs / n, frameMs / decodeMs);
}

// An application polling its grabber about once a millisecond: RetrieveResult, and QueueBuffer for
// each result at once. A call that comes while the acquisition thread holds the grabber's lock waits
// until it is released, so the longest call shows the longest hold while files load.
void BM_CallsDuringLoads(benchmark::State& state) {
    if (Devices().empty())
        return state.SkipWithError("no emulated camera (KELVO_VOVEDO)");
    const std::vector<std::string>& files = Folder();
    CCamera camera(Devices()[0]);
    ReplayCamera(camera, fs::path(files[0]).parent_path().string(), "1920", "1080");
    camera.Prepare(2);
    camera.QueueAll();
    camera.Execute("AcquisitionStart");
    std::vector<double> callMs;
    for (auto _ : state) {
        // One iteration: one result retrieved and queued again.
        const auto start = Clock::now();
        for (;;) {
            Kelvo::GrabResult result;
            const auto t0 = Clock::now();
            const bool got = camera.Stream().RetrieveResult(result);
            const auto t1 = Clock::now();
            callMs.push_back(Ms(t1 - t0));
            if (got) {
                camera.Stream().QueueBuffer(result.Handle);
                callMs.push_back(Ms(Clock::now() - t1));
                break;
            }
            if (Clock::now() - start > std::chrono::seconds(20))
                return state.SkipWithError("no result within 20 s");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        state.SetIterationTime(Ms(Clock::now() - start) * 1e-3);
    }
    const double longest = callMs.empty() ? 0.0 : *std::max_element(callMs.begin(), callMs.end());
    state.counters["call_max_ms"] = longest;
    state.counters["call_median_ms"] = Median(callMs);
    Summary(longest <= 33.0,
            "RetrieveResult/QueueBuffer while 1920x1080 PNG files load: longest %.2f ms, median %.4f ms (one frame at 30 fps: 33 ms)",
            longest, Median(callMs));
}

void BM_CachedFile4096(benchmark::State& state) {
    if (Devices().empty())
        return state.SkipWithError("no emulated camera (KELVO_VOVEDO)");
    const fs::path file = Scratch().Path() / "large.png";
    SavePicture(file, Kelvo::PixelType_Mono8, 4096, 4096, 0);
    CCamera camera(Devices()[0]);
    ReplayCamera(camera, file.string(), "4096", "4096");
    constexpr size_t kQueued = 4;
    camera.Prepare(kQueued);
    camera.Execute("AcquisitionStart");
    // The first frames read the file; the frames measured reuse it.
    if (!camera.GrabAll())
        return state.SkipWithError("a frame failed or did not come");
    std::vector<double> frame, copy;
    if (!VovEdoBench::FramesAgainstMemcpy(state, camera, kQueued, size_t{4096} * 4096, frame, copy))
        return;
    const double ratio = Median(frame) / Median(copy);
    state.counters["frame_ms"] = Median(frame);
    state.counters["memcpy_ms"] = Median(copy);
    state.counters["ratio"] = ratio;
    Summary(ratio <= 2.5, "cached 4096x4096 Mono8 file: %.2f ms per frame, memcpy %.2f ms, ratio %.2f (target 2.5)",
            Median(frame), Median(copy), ratio);
}

} // namespace

int main(int argc, char** argv) {
    g_quick = VovEdoBench::TakeQuickFlag(argc, argv);
    ::setenv("KELVO_VOVEDO", "1", 0);
    benchmark::RegisterBenchmark("ImageFiles/ReplayFolder1080", BM_ReplayFolder1080)
        ->Iterations(g_quick ? 4 : 16)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ImageFiles/CallsDuringLoads", BM_CallsDuringLoads)
        ->Iterations(g_quick ? 16 : 64)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ImageFiles/CachedFile4096", BM_CachedFile4096)
        ->Iterations(g_quick ? 10 : 40)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\nreplaying image files through CTlFactory and the plug-in:\n");
    for (const std::string& line : g_summary)
        std::printf("  %s\n", line.c_str());
    benchmark::Shutdown();
    return 0;
}
