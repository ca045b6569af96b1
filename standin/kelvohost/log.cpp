#include <kelvo/log.h>

#include <genapi/log.h>
#include <genapi/numbertext.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <strings.h>
#include <unordered_map>
#include <deque>
#include <vector>

#include <os/file.h>

namespace Kelvo {
namespace {

// The sink as configured by KELVO_LOG and KELVO_LOG_FILE; reparsed only when either text changes.
struct SinkConfig {
    std::string logValue;
    std::string fileValue;
    bool parsed = false;
    uint32_t mask = 0;
    std::string prefix;
    FILE* file = nullptr; // null: stderr
    bool fileReported = false; // the fallback to stderr was announced for this fileValue
};

struct LogState {
    std::mutex categoryMutex;
    std::deque<std::string> names; // id n is names[n - 1]; a deque keeps references stable
    std::unordered_map<std::string, uint64_t> ids;

    std::mutex captureMutex;
    std::shared_ptr<const LogCapture> capture;
    std::atomic<bool> hasCapture{false};

    std::mutex sinkMutex;
    SinkConfig sink;
    // Set while the sink holds a file open, so that the next line closes it once KELVO_LOG is gone.
    std::atomic<bool> fileOpen{false};
};

// Never destroyed: static destructors elsewhere may still log during exit.
LogState& State() {
    static LogState* state = new LogState;
    return *state;
}

const std::string& CategoryName(uint64_t category) {
    static const std::string kNone;
    LogState& state = State();
    std::lock_guard<std::mutex> guard(state.categoryMutex);
    if (category == 0 || category > state.names.size())
        return kNone;
    return state.names[category - 1];
}

bool SameText(const char* value, const std::string& known) {
    return value ? known == value : known.empty();
}

// "<hex>[:<prefix>]", with or without 0x; anything unparsable switches the sink off.
void ParseLogValue(const std::string& value, SinkConfig& config) {
    config.mask = 0;
    config.prefix.clear();
    const size_t colon = value.find(':');
    const std::string maskText = value.substr(0, colon);
    if (maskText.empty())
        return;
    int64_t mask = 0;
    // Levels are 32 bits; a wider mask is a typing error, not a mask to cut down. A mask has no sign.
    if (maskText.find_first_of("+-") != std::string::npos ||
        GenICam::ParseInteger(maskText, mask, {.Min = 0, .Max = UINT32_MAX, .HexWithoutPrefix = true}) !=
            GenICam::ENumberStatus::Ok)
        return;
    config.mask = static_cast<uint32_t>(mask);
    if (colon != std::string::npos)
        config.prefix = value.substr(colon + 1);
}

// A log file that cannot be opened or written leaves the lines on stderr rather than losing them,
// and says so there once per KELVO_LOG_FILE value. Called with sinkMutex held.
void FallBackToStderr(SinkConfig& config, const std::string& reason) {
    if (config.file != nullptr) {
        std::fclose(config.file);
        config.file = nullptr;
        State().fileOpen.store(false, std::memory_order_release);
    }
    if (config.fileReported)
        return;
    config.fileReported = true;
    std::fprintf(stderr, "[kelvo.base.Log] 0x100 Cannot write the log file '%s' (%s); log lines go to stderr\n",
                 config.fileValue.c_str(), reason.c_str());
    std::fflush(stderr);
}

// Brings the sink up to date with the environment; called with sinkMutex held.
void RefreshSink(SinkConfig& config) {
    const char* logValue = std::getenv("KELVO_LOG");
    const char* fileValue = std::getenv("KELVO_LOG_FILE");
    // The common case, nothing changed, costs two lookups and two compares, no allocation.
    if (config.parsed && SameText(logValue, config.logValue) && SameText(fileValue, config.fileValue))
        return;
    if (config.file != nullptr) {
        std::fclose(config.file);
        config.file = nullptr;
    }
    if (!SameText(fileValue, config.fileValue))
        config.fileReported = false;
    config.logValue = logValue ? logValue : "";
    config.fileValue = fileValue ? fileValue : "";
    config.parsed = true;
    ParseLogValue(config.logValue, config);
    if (config.mask != 0 && !config.fileValue.empty()) {
        // Never blocks: a FIFO without a reader is refused, not waited for.
        config.file = KelvoOs::OpenFileForAppending(config.fileValue.c_str());
        if (config.file == nullptr)
            FallBackToStderr(config, KelvoOs::LastErrorText());
    }
    State().fileOpen.store(config.file != nullptr, std::memory_order_release);
}

bool SinkAccepts(const SinkConfig& config, const std::string& category, uint32_t level) {
    if ((config.mask & level) == 0)
        return false;
    return config.prefix.empty() || (category.size() >= config.prefix.size() &&
                                     strncasecmp(category.c_str(), config.prefix.c_str(), config.prefix.size()) == 0);
}

std::shared_ptr<const LogCapture> CurrentCapture() {
    LogState& state = State();
    if (!state.hasCapture.load(std::memory_order_acquire))
        return nullptr;
    std::lock_guard<std::mutex> guard(state.captureMutex);
    return state.capture;
}

// Cheap test first: with no capture and KELVO_LOG unset, nothing is formatted at all.
bool AnyDestination() {
    const LogState& state = State();
    return state.hasCapture.load(std::memory_order_acquire) || std::getenv("KELVO_LOG") != nullptr ||
           state.fileOpen.load(std::memory_order_acquire);
}

void Emit(uint64_t category, uint32_t level, const char* text) noexcept {
    try {
        LogState& state = State();
        const std::string& name = CategoryName(category);
        if (auto capture = CurrentCapture()) {
            (*capture)(LogRecord{name, level, text});
            return;
        }
        std::lock_guard<std::mutex> guard(state.sinkMutex);
        RefreshSink(state.sink);
        if (!SinkAccepts(state.sink, name, level))
            return;
        char levelText[16];
        std::snprintf(levelText, sizeof levelText, "] 0x%03x ", level);
        std::string line = "[" + name + levelText + text;
        if (line.empty() || line.back() != '\n')
            line += '\n';
        if (state.sink.file != nullptr) {
            const bool written = std::fwrite(line.data(), 1, line.size(), state.sink.file) == line.size();
            if (std::fflush(state.sink.file) == 0 && written)
                return;
            const int error = errno;
            FallBackToStderr(state.sink, std::strerror(error));
        }
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    } catch (...) {
        // Logging must never take its caller down; a line lost for lack of memory is acceptable.
    }
}

} // namespace

uint64_t LogGetCatID(const char* name) {
    if (name == nullptr)
        return 0;
    LogState& state = State();
    std::lock_guard<std::mutex> guard(state.categoryMutex);
    const auto it = state.ids.find(name);
    if (it != state.ids.end())
        return it->second;
    state.names.emplace_back(name);
    const uint64_t id = state.names.size();
    state.ids.emplace(name, id);
    return id;
}

std::string LogGetCatName(uint64_t category) { return CategoryName(category); }

void LogTrace(uint64_t category, uint32_t level, const char* format, ...) noexcept {
    // Filter before formatting: most lines are masked out, and formatting is the expensive part.
    if (format == nullptr || !LogIsEnabled(category, level))
        return;
    char small[512];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length < 0)
        return;
    if (static_cast<size_t>(length) < sizeof small) {
        Emit(category, level, small);
        return;
    }
    try {
        std::vector<char> large(static_cast<size_t>(length) + 1);
        va_start(args, format);
        std::vsnprintf(large.data(), large.size(), format, args);
        va_end(args);
        Emit(category, level, large.data());
    } catch (...) {
    }
}

void LogTraceText(uint64_t category, uint32_t level, const char* text) noexcept {
    if (text == nullptr || !AnyDestination())
        return;
    Emit(category, level, text);
}

bool LogIsEnabled(uint64_t category, uint32_t level) noexcept {
    if (!AnyDestination())
        return false;
    try {
        if (CurrentCapture())
            return true;
        const std::string& name = CategoryName(category);
        LogState& state = State();
        std::lock_guard<std::mutex> guard(state.sinkMutex);
        RefreshSink(state.sink);
        return SinkAccepts(state.sink, name, level);
    } catch (...) {
        return false;
    }
}

void SetLogCapture(LogCapture capture) {
    std::shared_ptr<const LogCapture> installed;
    if (capture)
        installed = std::make_shared<const LogCapture>(std::move(capture));
    LogState& state = State();
    std::lock_guard<std::mutex> guard(state.captureMutex);
    state.hasCapture.store(installed != nullptr, std::memory_order_release);
    state.capture = std::move(installed);
}

namespace {

// The GenICam libraries' lines (a camera description's dangling reference, say) join this log
// under their own category, as tolerated oddities.
[[maybe_unused]] const bool g_genicamLines = [] {
    GenICam::SetLogSink([](const char* category, const std::string& text) {
        LogTraceText(LogGetCatID(category), kLogOddity, text.c_str());
    });
    return true;
}();

} // namespace

} // namespace Kelvo
