#include <os/thread.h>

#include <array>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace KelvoOs {
namespace {

// Linux keeps 15 bytes of a thread name plus the terminating zero.
constexpr size_t kMaxThreadNameBytes = 15;

// The relative priorities the host platform accepts, as nice values: idle, lowest, below normal,
// normal, above normal, highest, time-critical.
constexpr std::array<std::pair<int, int>, 7> kPriorityToNice{{
    {-15, 19}, {-2, 10}, {-1, 5}, {0, 0}, {1, -5}, {2, -10}, {15, -20},
}};

} // namespace

void SetCurrentThreadName(const char* name) {
    if (name == nullptr)
        return;
    size_t length = std::strlen(name);
    if (length > kMaxThreadNameBytes) {
        length = kMaxThreadNameBytes;
        // Do not cut a UTF-8 sequence in half: back off over continuation bytes.
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80)
            --length;
    }
    char buffer[kMaxThreadNameBytes + 1];
    std::memcpy(buffer, name, length);
    buffer[length] = '\0';
    ::pthread_setname_np(::pthread_self(), buffer);
}

bool MapThreadPriority(int relativePriority, int& niceValue) {
    for (const auto& [priority, nice] : kPriorityToNice) {
        if (priority == relativePriority) {
            niceValue = nice;
            return true;
        }
    }
    return false;
}

bool SetCurrentThreadPriority(int relativePriority) {
    int niceValue = 0;
    if (!MapThreadPriority(relativePriority, niceValue))
        return false;
    // On Linux the nice value of a thread id applies to that thread alone. Raising priority needs
    // CAP_SYS_NICE; without it the call fails and the thread keeps its priority, which callers
    // tolerate, as they tolerate a refused priority on the host platform.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), niceValue);
    return true;
}

uint64_t GetCurrentThreadId() {
    return static_cast<uint64_t>(::gettid());
}

void SleepMilliseconds(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace KelvoOs
