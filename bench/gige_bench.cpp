// Guards what serving a camera over GigE Vision costs, against Aravis' own fake GigE Vision camera
// (arv-fake-gv-camera-0.8) measured in the same run, with the same client (libaravis, a receive
// buffer of one image, no packet socket), the same packet sizes and the same duration:
// - free-running Mono8 at 1024 x 1040 and 4096 x 4096, packet sizes 1500, 9000 and 16000: frames
//   per second and the server process's CPU per frame (target: at least 3 x the fake's frame rate
//   at 4096 x 4096);
// - 1024 x 1040 paced at 30 fps for 60 s (10 s with --quick): no lost or resent packet;
// - feature read latency (Width, 2000 reads): median and p99, ours over the fake's;
// - 1024 x 1040 free-running while a third host sends a resend request for the block being sent
//   every 2 ms: frames per second with the requests over without them (target: about 1; such
//   requests are neither served nor taken for losses).
// Runs only inside a network namespace that has nothing but lo (bench/gige_bench.sh makes one);
// both servers are child processes: `kelvo serve` at 127.0.1.1, the fake at 127.0.0.1.
//
// gige_bench <kelvo> <plug-in folder> [--quick]

#include <arv.h>

#include "gige_process.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace GigeBench;
using Clock = std::chrono::steady_clock;

struct SServer {
    const char* name;
    const char* address;
    pid_t pid = -1;
};

ArvCamera* Open(const char* address) {
    // Either server needs a moment to bind; bounded.
    for (int attempt = 0; attempt < 50; ++attempt) {
        GError* error = nullptr;
        ArvCamera* camera = arv_camera_new(address, &error);
        if (camera)
            return camera;
        g_clear_error(&error);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return nullptr;
}

bool Configure(ArvCamera* camera, bool ours, int width, int height, double fps) {
    GError* error = nullptr;
    ArvDevice* device = arv_camera_get_device(camera);
    arv_camera_set_acquisition_mode(camera, ARV_ACQUISITION_MODE_CONTINUOUS, &error);
    arv_device_set_integer_feature_value(device, "Width", width, error ? nullptr : &error);
    arv_device_set_integer_feature_value(device, "Height", height, error ? nullptr : &error);
    if (ours) {
        arv_device_set_float_feature_value(device, "ExposureTimeAbs", 100, error ? nullptr : &error);
        arv_device_set_boolean_feature_value(device, "AcquisitionFrameRateEnable", fps > 0, error ? nullptr : &error);
        if (fps > 0)
            arv_device_set_float_feature_value(device, "AcquisitionFrameRateAbs", fps, error ? nullptr : &error);
    } else {
        arv_device_set_float_feature_value(device, "ExposureTimeAbs", 10, error ? nullptr : &error);
        arv_device_set_float_feature_value(device, "AcquisitionFrameRate", fps > 0 ? fps : 1000, error ? nullptr : &error);
    }
    if (error) {
        std::fprintf(stderr, "configure: %s\n", error->message);
        g_clear_error(&error);
        return false;
    }
    return true;
}

struct SRun {
    double fps = 0;
    double cpuPerFrameMs = 0;
    unsigned completed = 0, failed = 0;
    guint64 resent = 0, missing = 0;
};

// `lastBlock`, when given, gets the block id of each buffer popped.
SRun Stream(ArvCamera* camera, pid_t server, unsigned packetSize, double seconds,
            std::atomic<guint64>* lastBlock = nullptr) {
    SRun run;
    GError* error = nullptr;
    arv_camera_gv_set_packet_size(camera, static_cast<gint>(packetSize), &error);
    g_clear_error(&error);
    arv_camera_gv_set_stream_options(camera, ARV_GV_STREAM_OPTION_PACKET_SOCKET_DISABLED);
    ArvStream* stream = arv_camera_create_stream(camera, nullptr, nullptr, &error);
    if (!stream) {
        std::fprintf(stderr, "stream: %s\n", error ? error->message : "?");
        g_clear_error(&error);
        return run;
    }
    g_object_set(stream, "socket-buffer", ARV_GV_STREAM_SOCKET_BUFFER_AUTO, nullptr);
    const gint payload = arv_camera_get_payload(camera, nullptr);
    for (int i = 0; i < 10; ++i)
        arv_stream_push_buffer(stream, arv_buffer_new(static_cast<size_t>(payload), nullptr));
    arv_camera_start_acquisition(camera, &error);
    g_clear_error(&error);
    // The first frame starts the clock.
    if (ArvBuffer* first = arv_stream_timeout_pop_buffer(stream, 5000000))
        arv_stream_push_buffer(stream, first);
    const double cpu0 = ProcessCpu(server);
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end) {
        ArvBuffer* buffer = arv_stream_timeout_pop_buffer(stream, 200000);
        if (!buffer)
            continue;
        if (lastBlock) lastBlock->store(arv_buffer_get_frame_id(buffer));
        if (arv_buffer_get_status(buffer) == ARV_BUFFER_STATUS_SUCCESS)
            ++run.completed;
        else
            ++run.failed;
        arv_stream_push_buffer(stream, buffer);
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = ProcessCpu(server) - cpu0;
    arv_camera_stop_acquisition(camera, &error);
    g_clear_error(&error);
    arv_gv_stream_get_statistics(ARV_GV_STREAM(stream), &run.resent, &run.missing);
    g_object_unref(stream);
    run.fps = run.completed / elapsed;
    run.cpuPerFrameMs = run.completed ? cpu * 1000.0 / run.completed : 0;
    return run;
}

struct SLatency {
    double medianUs = 0, p99Us = 0;
};

SLatency ReadLatency(ArvCamera* camera, int reads) {
    std::vector<double> us;
    ArvDevice* device = arv_camera_get_device(camera);
    for (int i = 0; i < reads; ++i) {
        GError* error = nullptr;
        const Clock::time_point t0 = Clock::now();
        arv_device_get_integer_feature_value(device, "Width", &error);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        g_clear_error(&error);
    }
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

// Sends a PACKETRESEND for packets 1..100 of the block after `lastBlock` from 127.0.0.9 to the
// camera every 2 ms until `stop`.
void ThirdParty(const char* camera, const std::atomic<guint64>& lastBlock, const std::atomic<bool>& stop) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.9", &from.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(3956);
    inet_pton(AF_INET, camera, &to.sin_addr);
    while (!stop) {
        const auto block = static_cast<uint32_t>((lastBlock.load() + 1) & 0xFFFF);
        const uint32_t words[] = {htonl(block), htonl(1), htonl(100)};
        uint8_t datagram[20] = {0x42, 0, 0x00, 0x40, 0, 12, 0, 1};
        std::memcpy(datagram + 8, words, sizeof words);
        sendto(fd, datagram, sizeof datagram, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    close(fd);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: gige_bench <kelvo> <plug-in folder> [--quick]\n");
        return 2;
    }
    const bool quick = argc > 3 && std::strcmp(argv[3], "--quick") == 0;
    if (std::system("test \"$(ip -o link show | wc -l)\" -eq 1") != 0) {
        std::fprintf(stderr, "gige_bench: run inside a network namespace with nothing but lo (bench/gige_bench.sh)\n");
        return 2;
    }
    setenv("KELVO_TL_PATH", argv[2], 1);
    SServer ours{"served", "127.0.1.1"}, fake{"fake", "127.0.0.1"};
    ours.pid = Spawn({argv[1], "serve", "--cameras", "1", "--address", ours.address});
    fake.pid = Spawn({"arv-fake-gv-camera-0.8", "-i", fake.address});
    ArvCamera* oursCamera = Open(ours.address);
    ArvCamera* fakeCamera = Open(fake.address);
    int status = 0;
    if (!oursCamera || !fakeCamera) {
        std::fprintf(stderr, "gige_bench: cannot open %s\n", oursCamera ? "the fake camera" : "the served camera");
        status = 1;
    } else {
        const double seconds = quick ? 2.0 : 5.0;
        std::printf("%-10s %6s %6s  %10s %10s %7s  %10s %10s  %s\n", "size", "packet", "", "served fps",
                    "fake fps", "ratio", "served ms", "fake ms", "(CPU per frame of the server process)");
        const int sizes[][2] = {{1024, 1040}, {4096, 4096}};
        for (const auto& size : sizes) {
            for (unsigned packet : {1500u, 9000u, 16000u}) {
                Configure(oursCamera, true, size[0], size[1], 0);
                const SRun a = Stream(oursCamera, ours.pid, packet, seconds);
                Configure(fakeCamera, false, size[0], size[1], 0);
                const SRun b = Stream(fakeCamera, fake.pid, packet, seconds);
                std::printf("%4dx%-5d %6u %6s  %10.1f %10.1f %7.2f  %10.3f %10.3f  failed %u/%u, missing %llu/%llu\n",
                            size[0], size[1], packet, "", a.fps, b.fps, b.fps > 0 ? a.fps / b.fps : 0.0,
                            a.cpuPerFrameMs, b.cpuPerFrameMs, a.failed, b.failed,
                            static_cast<unsigned long long>(a.missing), static_cast<unsigned long long>(b.missing));
            }
        }
        const double paced = quick ? 10.0 : 60.0;
        Configure(oursCamera, true, 1024, 1040, 30);
        const SRun p = Stream(oursCamera, ours.pid, 1500, paced);
        std::printf("paced 1024x1040 at 30 fps, packet 1500, %.0f s: %u frames (%.2f fps), failed %u, missing packets "
                    "%llu, resent %llu\n",
                    paced, p.completed, p.fps, p.failed, static_cast<unsigned long long>(p.missing),
                    static_cast<unsigned long long>(p.resent));
        {
            Configure(oursCamera, true, 1024, 1040, 0);
            const SRun alone = Stream(oursCamera, ours.pid, 1500, seconds);
            std::atomic<guint64> lastBlock{0};
            std::atomic<bool> stop{false};
            std::thread flood(ThirdParty, ours.address, std::cref(lastBlock), std::cref(stop));
            const SRun flooded = Stream(oursCamera, ours.pid, 1500, seconds, &lastBlock);
            stop = true;
            flood.join();
            const double mb = 1024.0 * 1040.0 / 1e6;
            std::printf(
                "1024x1040 free-running, packet 1500, a third host's resend request every 2 ms: %.1f fps "
                "(%.1f MB/s) alone, %.1f fps (%.1f MB/s) with them, ratio %.2f\n",
                alone.fps, alone.fps * mb, flooded.fps, flooded.fps * mb,
                alone.fps > 0 ? flooded.fps / alone.fps : 0.0);
        }
        const SLatency la = ReadLatency(oursCamera, 2000);
        const SLatency lb = ReadLatency(fakeCamera, 2000);
        std::printf("Width read latency: served median %.1f us p99 %.1f us; fake median %.1f us p99 %.1f us; "
                    "ratio of medians %.2f\n",
                    la.medianUs, la.p99Us, lb.medianUs, lb.p99Us, lb.medianUs > 0 ? la.medianUs / lb.medianUs : 0.0);
    }
    if (oursCamera)
        g_object_unref(oursCamera);
    if (fakeCamera)
        g_object_unref(fakeCamera);
    for (pid_t pid : {ours.pid, fake.pid}) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    return status;
}
