// The C++ side of bench/python_bench.py: each measure as an application writes it on the host API,
// so that the Python package is compared with the same work in C++ in the same run.
//   python_baseline_bench grab FRAMES      free-running 4096 x 4096 Mono8, 8 buffers: frames per second
//   python_baseline_bench feature COUNT    Width read through a kept node pointer: ns per read
//   python_baseline_bench load PATH COUNT  CKelvoImage::Load of PATH: ms per load (median)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <genapi/genapi.h>
#include <kelvo/image.h>

#include "emulatedcamera.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

int Grab(long frames) {
    VovEdoBench::CCamera camera(VovEdoBench::Devices()[0]);
    camera.Configure({{"Width", "4096"},
                      {"Height", "4096"},
                      {"PixelFormat", "Mono8"},
                      {"TestImageSelector", "Testimage2"},
                      {"ExposureTimeAbs", "100"},
                      {"AcquisitionFrameRateEnable", "0"},
                      {"AcquisitionMode", "Continuous"}});
    camera.Prepare(8);
    camera.QueueAll();
    camera.Execute("AcquisitionStart");
    Kelvo::GrabResult result;
    // The first frames warm the buffers' pages; then the loop an application runs: take, requeue.
    for (int i = 0; i < 8; ++i) {
        if (!camera.Next(result) || result.Status != Kelvo::Grabbed) return 1;
        camera.Stream().QueueBuffer(result.Handle);
    }
    const auto start = Clock::now();
    for (long i = 0; i < frames; ++i) {
        if (!camera.Next(result) || result.Status != Kelvo::Grabbed) return 1;
        camera.Stream().QueueBuffer(result.Handle);
    }
    const double elapsed = Seconds(Clock::now() - start);
    camera.Execute("AcquisitionStop");
    std::printf("%.3f\n", double(frames) / elapsed);
    return 0;
}

int Feature(long count) {
    Kelvo::CTlFactory& factory = Kelvo::CTlFactory::GetInstance();
    Kelvo::IKelvoDevice* device = factory.CreateDevice(VovEdoBench::Devices()[0]);
    device->Open(Kelvo::Control);
    GenApi::CIntegerPtr width = device->GetNodeMap()->GetNode("Width");
    int64_t sum = 0;
    const auto start = Clock::now();
    for (long i = 0; i < count; ++i) sum += width->GetValue();
    const double elapsed = Seconds(Clock::now() - start);
    benchmark::DoNotOptimize(sum);
    device->Close();
    factory.DestroyDevice(device);
    std::printf("%.2f\n", elapsed * 1e9 / double(count));
    return 0;
}

int Load(const char* path, long count) {
    std::vector<double> times;
    Kelvo::CKelvoImage image;
    for (long i = 0; i < count; ++i) {
        const auto start = Clock::now();
        image.Load(path);
        times.push_back(Seconds(Clock::now() - start) * 1e3);
    }
    std::sort(times.begin(), times.end());
    std::printf("%.4f\n", times[times.size() / 2]);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    try {
        if (what == "grab" && argc == 3) return Grab(std::atol(argv[2]));
        if (what == "feature" && argc == 3) return Feature(std::atol(argv[2]));
        if (what == "load" && argc == 4) return Load(argv[2], std::atol(argv[3]));
    } catch (const GenICam::GenericException& e) {
        std::fprintf(stderr, "python_baseline_bench: %s\n", e.GetDescription());
        return 1;
    }
    std::fprintf(stderr, "usage: python_baseline_bench grab FRAMES | feature COUNT | load PATH COUNT\n");
    return 2;
}
