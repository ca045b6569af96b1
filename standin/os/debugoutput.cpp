#include <os/debugoutput.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace KelvoOs {
namespace {

std::mutex g_captureMutex;
std::shared_ptr<const DebugOutputCapture> g_capture;

// Read at each message, so a process (or test) may switch it on at any time.
bool StderrEnabled() {
    const char* value = std::getenv("KELVO_DEBUG_OUTPUT");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

} // namespace

void OutputDebugText(const char* text) {
    if (text == nullptr)
        return;
    std::shared_ptr<const DebugOutputCapture> capture;
    {
        std::lock_guard<std::mutex> guard(g_captureMutex);
        capture = g_capture;
    }
    // Called outside the lock: a capture may itself emit debug output or replace the capture.
    if (capture) {
        (*capture)(std::string(text));
        return;
    }
    if (StderrEnabled()) {
        std::fputs(text, stderr);
        std::fflush(stderr);
    }
}

void SetDebugOutputCapture(DebugOutputCapture capture) {
    std::shared_ptr<const DebugOutputCapture> installed;
    if (capture)
        installed = std::make_shared<const DebugOutputCapture>(std::move(capture));
    std::lock_guard<std::mutex> guard(g_captureMutex);
    g_capture = std::move(installed);
}

} // namespace KelvoOs
