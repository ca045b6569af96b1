#include <genapi/log.h>

#include <memory>
#include <mutex>

#include <os/debugoutput.h>

namespace GenICam {
namespace {

struct SinkState {
    std::mutex mutex;
    std::shared_ptr<const LogSink> sink;
};

// Never destroyed: a library unloading late may still log.
SinkState& State() {
    static SinkState* state = new SinkState;
    return *state;
}

} // namespace

LogSink SetLogSink(LogSink sink) {
    std::shared_ptr<const LogSink> installed;
    if (sink) installed = std::make_shared<const LogSink>(std::move(sink));
    SinkState& state = State();
    std::lock_guard<std::mutex> guard(state.mutex);
    std::shared_ptr<const LogSink> previous = std::move(state.sink);
    state.sink = std::move(installed);
    return previous ? *previous : LogSink();
}

void LogLine(const char* category, const std::string& text) noexcept {
    try {
        std::shared_ptr<const LogSink> sink;
        {
            SinkState& state = State();
            std::lock_guard<std::mutex> guard(state.mutex);
            sink = state.sink;
        }
        // Called outside the lock: a sink may log again or replace itself.
        if (sink) {
            (*sink)(category, text);
            return;
        }
        KelvoOs::OutputDebugText((std::string(category) + ": " + text + "\n").c_str());
    } catch (...) {
        // A line that cannot be delivered is lost; the caller's work goes on.
    }
}

} // namespace GenICam
