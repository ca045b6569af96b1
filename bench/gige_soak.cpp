// Soak: N cameras served by one `kelvo serve`, each streamed by its own libaravis client at the same
// time, at a given image size and frame rate, for a given time. Per camera it prints the frames
// good, failed and missing, split by where the shortfall arose, the control commands that timed
// out or failed, the worst control round trip, and whether the client lost control; then the
// server's CPU and its resident memory idle, at its peak and after every client has gone.
//
// The clients run in several processes (--per-process cameras each, one thread per camera, plus
// Aravis' own stream and heartbeat threads), so that no single client process is a bottleneck;
// their CPU is printed beside the server's. Where a frame is short is told apart by block ids and
// by Aravis' own counters:
// - "not sent": the frame period passed with no block at all (the server produced or sent fewer
//   frames than the rate asks: server side);
// - "lost": a block id the client never saw although later ones came (delivery: the client's
//   socket or stream thread, or the server's sending);
// - "failed": a block that came incomplete (packets lost and not recovered by resends);
// - "underruns": blocks Aravis dropped because the client had no buffer (client side).
// With --fps 0 the cameras run free: then every frame sent is expected, and what the cores give
// each camera shows in the spread of the frame rates (a fair share gives each about the same).
// Every control command (the configuration, the start, a read of Width every 250 ms while
// streaming, the stop) is timed; Aravis gives up on one after 5 tries of 500 ms.
//
// Runs only inside a network namespace that has nothing but lo (bench/gige_soak.sh makes one).
//
// gige_soak <kelvo> <plug-in folder> [--cameras N] [--width W] [--height H] [--fps F]
//           [--seconds S] [--packet-size P] [--per-process K]

#include <arv.h>

#include "gige_process.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace GigeBench;
using Clock = std::chrono::steady_clock;

struct SOptions {
    int cameras = 64;
    int width = 1024, height = 1040;
    double fps = 10;
    double seconds = 60;
    int packetSize = 1500;
    int perProcess = 8;
};

// What one client saw of its camera.
struct SCameraResult {
    int index = 0;
    bool opened = false, streamed = false;
    unsigned expected = 0, good = 0, failed = 0, lost = 0, notSent = 0;
    unsigned long long underruns = 0, missingPackets = 0, resentPackets = 0;
    unsigned controlCommands = 0, controlTimeouts = 0, controlErrors = 0;
    double worstControlMs = 0;  // of every command
    double worstReadMs = 0;     // of the reads while streaming
    double fps = 0;             // good frames per second
    bool lostControl = false;
    std::string firstError;
};

std::string AddressOf(int index) {
    const uint32_t address = 0x7F000101u + static_cast<uint32_t>(index);
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// Times every control command of one client and counts how they ended.
class CControl {
public:
    explicit CControl(SCameraResult& result) : m_result(result) {}
    // `worst`, when given, also gets the round trip of this command at most.
    template <typename F>
    bool Run(const char* what, F&& call, double* worst = nullptr) {
        GError* error = nullptr;
        const Clock::time_point t0 = Clock::now();
        call(&error);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        ++m_result.controlCommands;
        m_result.worstControlMs = std::max(m_result.worstControlMs, ms);
        if (worst) *worst = std::max(*worst, ms);
        if (error == nullptr) return true;
        if (error->domain == ARV_DEVICE_ERROR && error->code == ARV_DEVICE_ERROR_TIMEOUT)
            ++m_result.controlTimeouts;
        else
            ++m_result.controlErrors;
        if (m_result.firstError.empty()) m_result.firstError = std::string(what) + ": " + error->message;
        g_clear_error(&error);
        return false;
    }

private:
    SCameraResult& m_result;
};

void OnControlLost(ArvGvDevice*, gpointer flag) {
    static_cast<std::atomic<bool>*>(flag)->store(true);
}

// Block ids are 16 bits and skip 0.
unsigned BlocksBetween(guint64 from, guint64 to) {
    const auto a = static_cast<uint16_t>(from), b = static_cast<uint16_t>(to);
    unsigned distance = static_cast<uint16_t>(b - a);
    if (b < a) --distance;  // 0 was skipped on the way
    return distance;
}

ArvCamera* Open(const std::string& address) {
    // The server needs a moment to bind 256 addresses; bounded.
    for (int attempt = 0; attempt < 100; ++attempt) {
        GError* error = nullptr;
        ArvCamera* camera = arv_camera_new(address.c_str(), &error);
        if (camera) return camera;
        g_clear_error(&error);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return nullptr;
}

void RunClient(const SOptions& o, int index, SCameraResult& r) {
    r.index = index;
    ArvCamera* camera = Open(AddressOf(index));
    if (!camera) {
        r.firstError = "cannot open " + AddressOf(index);
        return;
    }
    r.opened = true;
    ArvDevice* device = arv_camera_get_device(camera);
    std::atomic<bool> lost{false};
    g_signal_connect(device, "control-lost", G_CALLBACK(OnControlLost), &lost);
    CControl control(r);
    bool ok = true;
    ok = ok && control.Run("AcquisitionMode", [&](GError** e) {
        arv_camera_set_acquisition_mode(camera, ARV_ACQUISITION_MODE_CONTINUOUS, e);
    });
    ok = ok && control.Run("PixelFormat", [&](GError** e) {
        arv_device_set_string_feature_value(device, "PixelFormat", "Mono8", e);
    });
    ok = ok && control.Run("Width", [&](GError** e) {
        arv_device_set_integer_feature_value(device, "Width", o.width, e);
    });
    ok = ok && control.Run("Height", [&](GError** e) {
        arv_device_set_integer_feature_value(device, "Height", o.height, e);
    });
    ok = ok && control.Run("ExposureTimeAbs", [&](GError** e) {
        arv_device_set_float_feature_value(device, "ExposureTimeAbs", 1000, e);
    });
    ok = ok && control.Run("AcquisitionFrameRateEnable", [&](GError** e) {
        arv_device_set_boolean_feature_value(device, "AcquisitionFrameRateEnable", o.fps > 0, e);
    });
    if (o.fps > 0)
        ok = ok && control.Run("AcquisitionFrameRateAbs", [&](GError** e) {
            arv_device_set_float_feature_value(device, "AcquisitionFrameRateAbs", o.fps, e);
        });
    if (o.packetSize > 0)
        ok = ok && control.Run("GevSCPSPacketSize",
                               [&](GError** e) { arv_camera_gv_set_packet_size(camera, o.packetSize, e); });
    ArvStream* stream = nullptr;
    if (ok) {
        arv_camera_gv_set_stream_options(camera, ARV_GV_STREAM_OPTION_PACKET_SOCKET_DISABLED);
        control.Run("create stream",
                    [&](GError** e) { stream = arv_camera_create_stream(camera, nullptr, nullptr, e); });
    }
    if (stream) {
        g_object_set(stream, "socket-buffer", ARV_GV_STREAM_SOCKET_BUFFER_AUTO, nullptr);
        gint payload = 0;
        control.Run("PayloadSize", [&](GError** e) { payload = arv_camera_get_payload(camera, e); });
        for (int i = 0; i < 8; ++i)
            arv_stream_push_buffer(stream,
                                   arv_buffer_new(static_cast<size_t>(std::max(payload, 1)), nullptr));
        if (control.Run("AcquisitionStart", [&](GError** e) { arv_camera_start_acquisition(camera, e); })) {
            // The window opens with the first frame.
            ArvBuffer* first = arv_stream_timeout_pop_buffer(stream, 10000000);
            if (first) {
                r.streamed = true;
                guint64 lastId = arv_buffer_get_frame_id(first);
                arv_stream_push_buffer(stream, first);
                const Clock::time_point start = Clock::now();
                const Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(
                                                          std::chrono::duration<double>(o.seconds));
                Clock::time_point nextProbe = start;
                unsigned blocks = 0;  // block ids after the first one, up to the last one seen
                while (Clock::now() < end) {
                    if (Clock::now() >= nextProbe) {
                        nextProbe += std::chrono::milliseconds(250);
                        control.Run(
                            "Width read",
                            [&](GError** e) { arv_device_get_integer_feature_value(device, "Width", e); },
                            &r.worstReadMs);
                    }
                    ArvBuffer* buffer = arv_stream_timeout_pop_buffer(stream, 50000);
                    if (!buffer) continue;
                    const guint64 id = arv_buffer_get_frame_id(buffer);
                    const unsigned step = BlocksBetween(lastId, id);
                    // A block id from before the last one (late) counts once it comes, but moves nothing.
                    if (step > 0 && step < 0x8000) {
                        blocks += step;
                        r.lost += step - 1;
                        lastId = id;
                    }
                    if (arv_buffer_get_status(buffer) == ARV_BUFFER_STATUS_SUCCESS)
                        ++r.good;
                    else
                        ++r.failed;
                    arv_stream_push_buffer(stream, buffer);
                }
                const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
                // Frame periods completed in the window; a frame due at its very end may still be on its way.
                r.expected = o.fps > 0 ? static_cast<unsigned>(elapsed * o.fps) : blocks;
                r.notSent = r.expected > blocks ? r.expected - blocks : 0;
                r.fps = r.good / elapsed;
            } else if (r.firstError.empty()) {
                r.firstError = "no first frame within 10 s";
            }
            control.Run("AcquisitionStop", [&](GError** e) { arv_camera_stop_acquisition(camera, e); });
        }
        guint64 completed = 0, failures = 0, underruns = 0;
        arv_stream_get_statistics(stream, &completed, &failures, &underruns);
        r.underruns = underruns;
        guint64 resent = 0, missing = 0;
        arv_gv_stream_get_statistics(ARV_GV_STREAM(stream), &resent, &missing);
        r.resentPackets = resent;
        r.missingPackets = missing;
        g_object_unref(stream);
    }
    r.lostControl = lost.load();
    g_object_unref(camera);  // releases control
}

// One client process: its cameras on threads; results as text lines on `out`.
void RunClientProcess(const SOptions& o, int first, int count, int out) {
    std::vector<SCameraResult> results(static_cast<size_t>(count));
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back(RunClient, std::cref(o), first + i, std::ref(results[static_cast<size_t>(i)]));
    for (std::thread& t : threads) t.join();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::string text;
    char line[512];
    for (const SCameraResult& r : results) {
        std::string error = r.firstError;
        std::replace(error.begin(), error.end(), '\n', ' ');
        std::snprintf(line, sizeof line,
                      "camera %d %d %d %u %u %u %u %u %llu %llu %llu %u %u %u %.3f %.3f %.3f %d %s\n",
                      r.index, r.opened, r.streamed, r.expected, r.good, r.failed, r.lost, r.notSent,
                      r.underruns, r.missingPackets, r.resentPackets, r.controlCommands, r.controlTimeouts,
                      r.controlErrors, r.worstControlMs, r.worstReadMs, r.fps, r.lostControl, error.c_str());
        text += line;
    }
    std::snprintf(line, sizeof line, "cpu %.3f\n", cpu);
    text += line;
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(out, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
}

bool ParseOptions(int argc, char** argv, SOptions& o) {
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--cameras")
            o.cameras = std::atoi(value);
        else if (name == "--width")
            o.width = std::atoi(value);
        else if (name == "--height")
            o.height = std::atoi(value);
        else if (name == "--fps")
            o.fps = std::atof(value);
        else if (name == "--seconds")
            o.seconds = std::atof(value);
        else if (name == "--packet-size")
            o.packetSize = std::atoi(value);
        else if (name == "--per-process")
            o.perProcess = std::atoi(value);
        else
            return false;
    }
    return (argc - 3) % 2 == 0 && o.cameras >= 1 && o.cameras <= 256 && o.fps >= 0 && o.seconds > 0 &&
           o.perProcess >= 1;
}

}  // namespace

int main(int argc, char** argv) {
    SOptions o;
    if (argc < 3 || !ParseOptions(argc, argv, o)) {
        std::fprintf(
            stderr,
            "usage: gige_soak <kelvo> <plug-in folder> [--cameras N] [--width W] [--height H] [--fps F]\n"
            "                 [--seconds S] [--packet-size P] [--per-process K]\n");
        return 2;
    }
    if (std::system("test \"$(ip -o link show | wc -l)\" -eq 1") != 0) {
        std::fprintf(stderr,
                     "gige_soak: run inside a network namespace with nothing but lo (bench/gige_soak.sh)\n");
        return 2;
    }
    setenv("KELVO_TL_PATH", argv[2], 1);
    const pid_t server = Spawn({argv[1], "serve", "--cameras", std::to_string(o.cameras)});
    // Idle: every camera served, none opened yet.
    for (int i = 0; i < 100 && StatusKb(server, "VmRSS") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long idleKb = StatusKb(server, "VmRSS");
    const double cpu0 = ProcessCpu(server);
    const Clock::time_point t0 = Clock::now();

    struct SProcess {
        pid_t pid;
        int pipe;
    };
    std::vector<SProcess> clients;
    for (int first = 0; first < o.cameras; first += o.perProcess) {
        const int count = std::min(o.perProcess, o.cameras - first);
        int fds[2];
        if (pipe(fds) != 0) return 1;
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            RunClientProcess(o, first, count, fds[1]);
            _exit(0);
        }
        close(fds[1]);
        clients.push_back({pid, fds[0]});
    }
    // Resident memory sampled while the clients run.
    std::atomic<bool> done{false};
    long peakSampledKb = 0;
    std::thread sampler([&] {
        while (!done) {
            peakSampledKb = std::max(peakSampledKb, StatusKb(server, "VmRSS"));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::vector<SCameraResult> results;
    double clientCpu = 0;
    for (const SProcess& client : clients) {
        std::string text;
        char chunk[4096];
        for (ssize_t n; (n = read(client.pipe, chunk, sizeof chunk)) > 0;)
            text.append(chunk, static_cast<size_t>(n));
        close(client.pipe);
        waitpid(client.pid, nullptr, 0);
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream f(line);
            std::string kind;
            f >> kind;
            if (kind == "cpu") {
                double cpu = 0;
                f >> cpu;
                clientCpu += cpu;
                continue;
            }
            SCameraResult r;
            int opened = 0, streamed = 0, lostControl = 0;
            f >> r.index >> opened >> streamed >> r.expected >> r.good >> r.failed >> r.lost >> r.notSent >>
                r.underruns >> r.missingPackets >> r.resentPackets >> r.controlCommands >>
                r.controlTimeouts >> r.controlErrors >> r.worstControlMs >> r.worstReadMs >> r.fps >>
                lostControl;
            std::getline(f, r.firstError);
            r.opened = opened != 0;
            r.streamed = streamed != 0;
            r.lostControl = lostControl != 0;
            results.push_back(r);
        }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    const double serverCpu = ProcessCpu(server) - cpu0;
    // Every client has stopped and let go: what the server keeps now.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    done = true;
    sampler.join();
    const long afterKb = StatusKb(server, "VmRSS");
    const long peakKb = std::max(StatusKb(server, "VmHWM"), peakSampledKb);
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);

    std::sort(results.begin(), results.end(),
              [](const SCameraResult& a, const SCameraResult& b) { return a.index < b.index; });
    std::printf(
        "%d cameras, %dx%d Mono8 at %.1f fps (0: free-running) for %.0f s, packet size %d, %d client "
        "processes\n",
        o.cameras, o.width, o.height, o.fps, o.seconds, o.packetSize, static_cast<int>(clients.size()));
    std::printf("%-6s %-12s %8s %6s %6s %6s %7s %8s %5s %6s %8s %8s %5s %4s %4s %8s %8s %5s\n", "camera",
                "address", "expected", "good", "good%", "failed", "missing", "not-sent", "lost", "underr",
                "pkt-miss", "resent", "cmds", "tmo", "err", "worst-ms", "read-ms", "lost-control");
    unsigned badCameras = 0, timeouts = 0, errors = 0, lostControl = 0;
    unsigned long long expected = 0, good = 0;
    double worst = 0, worstRead = 0, minGood = 100;
    std::vector<double> reads, rates;
    for (const SCameraResult& r : results) {
        const double goodPercent = r.expected ? std::min(100.0, 100.0 * r.good / r.expected) : 0;
        std::printf(
            "%-6d %-12s %8u %6u %6.2f %6u %7u %8u %5u %6llu %8llu %8llu %5u %4u %4u %8.1f %8.1f %5s %s\n",
            r.index, AddressOf(r.index).c_str(), r.expected, r.good, goodPercent, r.failed,
            r.notSent + r.lost, r.notSent, r.lost, r.underruns, r.missingPackets, r.resentPackets,
            r.controlCommands, r.controlTimeouts, r.controlErrors, r.worstControlMs, r.worstReadMs,
            r.lostControl ? "yes" : "no", r.firstError.c_str());
        if (!r.streamed || goodPercent < 99.9) ++badCameras;
        timeouts += r.controlTimeouts;
        errors += r.controlErrors;
        lostControl += r.lostControl ? 1 : 0;
        expected += r.expected;
        good += r.good;
        worst = std::max(worst, r.worstControlMs);
        worstRead = std::max(worstRead, r.worstReadMs);
        reads.push_back(r.worstReadMs);
        rates.push_back(r.fps);
        minGood = std::min(minGood, goodPercent);
    }
    const unsigned missingCameras = static_cast<unsigned>(o.cameras) - static_cast<unsigned>(results.size());
    std::printf(
        "frames: %llu of %llu good (%.3f %%), worst camera %.2f %%; cameras below 99.9 %% or not streaming: "
        "%u\n",
        good, expected, expected ? 100.0 * static_cast<double>(good) / static_cast<double>(expected) : 0.0,
        minGood, badCameras + missingCameras);
    std::sort(reads.begin(), reads.end());
    std::sort(rates.begin(), rates.end());
    if (!rates.empty())
        std::printf("good frames per second and camera: lowest %.2f, median %.2f, highest %.2f\n",
                    rates.front(), rates[rates.size() / 2], rates.back());
    std::printf(
        "control: %u timeouts, %u other errors; worst round trip %.1f ms of any command, %.1f ms of a read "
        "while "
        "streaming (median camera's worst %.1f ms); clients that lost control: %u\n",
        timeouts, errors, worst, worstRead, reads.empty() ? 0.0 : reads[reads.size() / 2], lostControl);
    std::printf(
        "server: CPU %.1f s in %.1f s (%.2f cores); resident memory idle %.1f MB, peak %.1f MB, after the "
        "clients left %.1f MB\n",
        serverCpu, elapsed, serverCpu / elapsed, idleKb / 1024.0, peakKb / 1024.0, afterKb / 1024.0);
    std::printf("clients: CPU %.1f s (%.2f cores)\n", clientCpu, clientCpu / elapsed);
    const bool pass = badCameras + missingCameras == 0 && timeouts == 0 && lostControl == 0;
    std::printf("%s\n", pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}
