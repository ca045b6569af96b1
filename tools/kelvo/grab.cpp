// kelvo grab: grabs images from one or several devices at once, each on its own stream grabber
// and thread, and writes them as files named by serial number and frame index.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include <genapi/exceptions.h>
#include <kelvo/device.h>
#include <kelvo/image.h>
#include <kelvo/streamgrabber.h>

#include "command.h"
#include "deviceselection.h"
#include "featureaccess.h"

namespace KelvoCli {

namespace {

constexpr const char* kSourceName = "kelvo grab";

// A "--set" argument: Feature=Value for every device, or Device:Feature=Value for the device the
// prefix names (as given on the command line, or its serial number). Feature names hold no ':'.
struct SDeviceAssignment {
    std::optional<std::string> device;
    SAssignment assignment;
};

std::optional<SDeviceAssignment> ParseDeviceAssignment(const std::string& text) {
    const size_t equals = text.find('=');
    const size_t colon = text.find(':');
    SDeviceAssignment result;
    std::string rest = text;
    if (colon != std::string::npos && (equals == std::string::npos || colon < equals)) {
        if (colon == 0)
            return std::nullopt;
        result.device = text.substr(0, colon);
        rest = text.substr(colon + 1);
    }
    const std::optional<SAssignment> assignment = ParseAssignment(rest);
    if (!assignment)
        return std::nullopt;
    result.assignment = *assignment;
    return result;
}

// The delivered buffer seen as an image, so that it is saved without a copy.
class CBufferImage : public Kelvo::CKelvoImageBase {
public:
    CBufferImage(const Kelvo::GrabResult& result, size_t size) : m_result(result), m_size(size) {}
    Kelvo::EPixelType GetPixelType() const noexcept override { return Kelvo::EPixelType(m_result.PixelType); }
    uint32_t GetWidth() const noexcept override { return m_result.SizeX; }
    uint32_t GetHeight() const noexcept override { return m_result.SizeY; }
    Kelvo::EImageOrientation GetOrientation() const noexcept override { return Kelvo::ImageOrientation_TopDown; }
    void* GetBuffer() noexcept override { return m_result.Buffer; }
    const void* GetBuffer() const noexcept override { return m_result.Buffer; }
    size_t GetImageSize() const noexcept override { return m_size; }
    bool IsValid() const noexcept override { return m_size != 0 && m_result.Buffer; }
    void Reset(Kelvo::EPixelType, uint32_t, uint32_t, Kelvo::EImageOrientation) override {
        GC_THROW(LogicalErrorException, kSourceName, "A delivered buffer cannot be reset");
    }
    void Release() noexcept override {}

private:
    const Kelvo::GrabResult& m_result;
    size_t m_size;
};

struct SGrabOptions {
    unsigned count = 1;
    std::string folder = ".";
    std::string format = "png";
    unsigned buffers = 4;
    unsigned timeoutMs = 5000;
};

// One device's grab and what came of it.
struct SDeviceGrab {
    std::string selector;
    std::unique_ptr<CSelectedDevice> device;
    std::string serial;
    std::vector<SAssignment> settings;
    bool setsMode = false;
    std::atomic<unsigned> done{0}; // results so far, for the progress bar
    unsigned grabbed = 0, failed = 0, canceled = 0;
    double fps = 0.0;
    std::vector<std::string> messages; // one line each, for stderr
    bool error = false;                // something other than a failed frame went wrong
};

Kelvo::EImageFileFormat FileFormat(const std::string& name) {
    if (name == "tiff")
        return Kelvo::ImageFileFormat_Tiff;
    if (name == "raw")
        return Kelvo::ImageFileFormat_Raw;
    return Kelvo::ImageFileFormat_Png;
}

std::string FileName(const SGrabOptions& options, const std::string& serial, unsigned index) {
    char number[16];
    std::snprintf(number, sizeof number, "%06u", index);
    return (std::filesystem::path(options.folder) / (serial + "_" + number + "." + options.format)).string();
}

// The grab loop of one device, on its own thread. Every queued buffer comes back before the
// buffers are deregistered: stop, finish, then drain.
void GrabDevice(SDeviceGrab& grab, const SGrabOptions& options) {
    Kelvo::IKelvoDevice& device = **grab.device;
    device.Open(Kelvo::Control);
    GenApi::INodeMap& map = NodeMapOf(device);
    if (options.count > 1 && !grab.setsMode)
        WriteFeature(map, {"AcquisitionMode", "Continuous"});
    for (const SAssignment& assignment : grab.settings)
        WriteFeature(map, assignment);
    const bool continuous = ReadFeature(map, "AcquisitionMode") == "Continuous";
    const size_t payload = static_cast<size_t>(std::stoull(ReadFeature(map, "PayloadSize")));

    Kelvo::IStreamGrabber* stream = device.GetStreamGrabber(0);
    if (!stream)
        throw CFeatureError("the device has no stream grabber");
    const unsigned bufferCount = std::min(options.buffers, options.count);
    std::vector<std::vector<uint8_t>> memory(bufferCount, std::vector<uint8_t>(payload));
    std::vector<Kelvo::StreamBufferHandle> handles;
    stream->Open();
    struct CCleanup {
        Kelvo::IStreamGrabber& stream;
        GenApi::INodeMap& map;
        std::vector<Kelvo::StreamBufferHandle>& handles;
        bool prepared = false;
        ~CCleanup() {
            try {
                if (prepared) {
                    WriteFeature(map, {"AcquisitionStop", "1"});
                    stream.CancelGrab();
                    stream.FinishGrab();
                    Kelvo::GrabResult drained;
                    while (stream.RetrieveResult(drained)) {
                    }
                }
                for (Kelvo::StreamBufferHandle handle : handles)
                    stream.DeregisterBuffer(handle);
                stream.Close();
            } catch (...) {
                // The device's Close ends what is left.
            }
        }
    } cleanup{*stream, map, handles};
    for (std::vector<uint8_t>& buffer : memory)
        handles.push_back(stream->RegisterBuffer(buffer.data(), buffer.size()));
    stream->PrepareGrab();
    cleanup.prepared = true;
    for (Kelvo::StreamBufferHandle handle : handles)
        stream->QueueBuffer(handle);
    unsigned queued = bufferCount;

    const Kelvo::EImageFileFormat format = FileFormat(options.format);
    const auto start = std::chrono::steady_clock::now();
    auto last = start;
    WriteFeature(map, {"AcquisitionStart", "1"});
    for (unsigned index = 0; index < options.count; ++index) {
        Kelvo::GrabResult result;
        while (!stream->RetrieveResult(result)) {
            if (!stream->GetWaitObject().Wait(options.timeoutMs))
                throw CFeatureError("timeout: no image within " + std::to_string(options.timeoutMs) + " ms (frame " +
                                    std::to_string(index) + ")");
        }
        last = std::chrono::steady_clock::now();
        if (result.Status == Kelvo::Grabbed) {
            uint64_t bytes = 0;
            if (!Kelvo::ImageBytes(Kelvo::EPixelType(result.PixelType), result.SizeX, result.SizeY, bytes) ||
                bytes > result.PayloadSize)
                throw CFeatureError("frame " + std::to_string(index) + " does not fit its buffer");
            CBufferImage(result, static_cast<size_t>(bytes)).Save(format, FileName(options, grab.serial, index).c_str());
            ++grab.grabbed;
        } else if (result.Status == Kelvo::Canceled) {
            ++grab.canceled;
        } else {
            ++grab.failed;
            grab.messages.push_back("frame " + std::to_string(index) + " failed: " + result.ErrorDescription.c_str());
        }
        grab.done.fetch_add(1, std::memory_order_relaxed);
        if (queued < options.count) {
            stream->QueueBuffer(result.Handle);
            ++queued;
        }
        // SingleFrame delivers one image per start.
        if (!continuous && index + 1 < options.count)
            WriteFeature(map, {"AcquisitionStart", "1"});
    }
    const double seconds = std::chrono::duration<double>(last - start).count();
    grab.fps = seconds > 0 ? options.count / seconds : 0.0;
}

void RunDevice(SDeviceGrab& grab, const SGrabOptions& options) {
    try {
        GrabDevice(grab, options);
    } catch (const GenICam::GenericException& e) {
        grab.messages.push_back(e.GetDescription());
        grab.error = true;
    } catch (const std::exception& e) {
        grab.messages.push_back(e.what());
        grab.error = true;
    }
    try {
        (*grab.device)->Close();
    } catch (const GenICam::GenericException& e) {
        grab.messages.push_back(e.GetDescription());
        grab.error = true;
    }
}

// One line on stderr, redrawn while the devices grab: the results of all of them together.
class CProgress {
public:
    CProgress(const std::vector<std::unique_ptr<SDeviceGrab>>& grabs, unsigned total)
        : m_grabs(grabs), m_total(total), m_thread([this] { Draw(); }) {}
    ~CProgress() {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
        std::cerr << "\r\033[K" << std::flush;
    }

private:
    void Draw() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stop) {
            unsigned done = 0;
            for (const auto& grab : m_grabs)
                done += grab->done.load(std::memory_order_relaxed);
            constexpr unsigned kWidth = 30;
            const unsigned filled = m_total ? done * kWidth / m_total : kWidth;
            std::cerr << "\r[" << std::string(filled, '#') << std::string(kWidth - filled, ' ') << "] " << done << '/'
                      << m_total << std::flush;
            m_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_stop; });
        }
    }

    const std::vector<std::unique_ptr<SDeviceGrab>>& m_grabs;
    unsigned m_total;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

class CGrabCommand : public Command {
public:
    CLI::App* Add(CLI::App& app) override {
        CLI::App* grab = app.add_subcommand("grab", "Grab images from one or several devices at once and write them as files");
        grab->add_option("devices", m_selectors,
                         "Serial numbers, user-defined names or indexes of 'kelvo list' (none: the first device)");
        grab->add_option("-n", m_options.count, "Images per device")->check(CLI::Range(1u, 100000000u));
        grab->add_option("-o", m_options.folder, "Folder for the files (created when missing)");
        grab->add_option("--format", m_options.format, "File format")->check(CLI::IsMember({"png", "tiff", "raw"}));
        grab->add_option("--set", m_assignments,
                         "Feature=Value for every device, or Device:Feature=Value for one; written in order")
            ->check(CLI::Validator(
                [](std::string& text) {
                    return ParseDeviceAssignment(text) ? std::string()
                                                       : "expected [Device:]Feature=Value with a feature name, not '" +
                                                             text + "'";
                },
                "[DEVICE:]FEATURE=VALUE"));
        grab->add_option("--buffers", m_options.buffers, "Buffers per device")->check(CLI::Range(1u, 1024u));
        grab->add_option("--timeout", m_options.timeoutMs, "Longest wait for one image, ms")
            ->check(CLI::Range(1u, 3600000u));
        return grab;
    }

    int Run(std::ostream& out) override {
        if (m_selectors.empty())
            m_selectors.push_back("");
        std::vector<std::unique_ptr<SDeviceGrab>> grabs;
        for (const std::string& selector : m_selectors) {
            auto grab = std::make_unique<SDeviceGrab>();
            grab->selector = selector;
            grab->device = std::make_unique<CSelectedDevice>(selector);
            grab->serial = (*grab->device)->GetDeviceInfo().GetSerialNumber().c_str();
            for (const auto& other : grabs) {
                if (other->serial == grab->serial)
                    throw CFeatureError("device " + grab->serial + " is given more than once");
            }
            grabs.push_back(std::move(grab));
        }
        for (const std::string& text : m_assignments) {
            const SDeviceAssignment parsed = *ParseDeviceAssignment(text);
            bool matched = false;
            for (const auto& grab : grabs) {
                if (parsed.device && *parsed.device != grab->selector && *parsed.device != grab->serial)
                    continue;
                matched = true;
                grab->settings.push_back(parsed.assignment);
                if (parsed.assignment.feature == "AcquisitionMode")
                    grab->setsMode = true;
            }
            if (!matched)
                throw CFeatureError("--set " + text + ": no selected device is " + *parsed.device);
        }
        std::error_code error;
        std::filesystem::create_directories(m_options.folder, error);
        if (error)
            throw CFeatureError("cannot create the folder " + m_options.folder + ": " + error.message());

        {
            std::optional<CProgress> progress;
            if (isatty(STDERR_FILENO))
                progress.emplace(grabs, m_options.count * static_cast<unsigned>(grabs.size()));
            std::vector<std::thread> threads;
            for (const auto& grab : grabs)
                threads.emplace_back(RunDevice, std::ref(*grab), std::cref(m_options));
            for (std::thread& thread : threads)
                thread.join();
        }

        int exitCode = kExitOk;
        for (const auto& grab : grabs) {
            for (const std::string& message : grab->messages)
                std::cerr << kSourceName << ": " << grab->serial << ": " << message << '\n';
            char fps[32];
            std::snprintf(fps, sizeof fps, "%.1f", grab->fps);
            out << grab->serial << ": grabbed " << grab->grabbed << ", failed " << grab->failed << ", canceled "
                << grab->canceled << ", " << fps << " fps\n";
            if (grab->failed > 0 || grab->error)
                exitCode = kExitFailure;
        }
        return exitCode;
    }

private:
    std::vector<std::string> m_selectors;
    std::vector<std::string> m_assignments;
    SGrabOptions m_options;
};

} // namespace

std::unique_ptr<Command> MakeGrabCommand() {
    return std::make_unique<CGrabCommand>();
}

} // namespace KelvoCli
