#include <heappeak/heappeak.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VOVEDO_HEAP_HOOKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VOVEDO_HEAP_HOOKS 1
#endif

namespace {

// Constant-initialised: allocations before main are counted too.
std::atomic<int64_t> g_inUse{0};
std::atomic<int64_t> g_peak{0};

void Add(size_t bytes) {
    const int64_t now = g_inUse.fetch_add(int64_t(bytes), std::memory_order_relaxed) + int64_t(bytes);
    int64_t peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void Remove(size_t bytes) { g_inUse.fetch_sub(int64_t(bytes), std::memory_order_relaxed); }

} // namespace

#ifdef VOVEDO_HEAP_HOOKS

// The sanitizers' allocator interface; GCC installs no header for it.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                              void (*onFree)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* memory);
}

namespace {

void OnMalloc(const volatile void*, size_t size) { Add(size); }
// Called before the memory goes, while its size is still known.
void OnFree(const volatile void* memory) {
    if (memory)
        Remove(__sanitizer_get_allocated_size(memory));
}

[[maybe_unused]] const int g_hooks = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);

} // namespace

#else

#include <malloc.h>
#include <unistd.h>

// The C library's allocator under its own names; every block is counted at its usable size, which
// malloc_usable_size gives back alike when it is freed.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* memory, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* memory);

namespace {
void* Counted(void* memory) {
    if (memory)
        Add(malloc_usable_size(memory));
    return memory;
}
} // namespace

void* malloc(size_t size) noexcept { return Counted(__libc_malloc(size)); }
void* calloc(size_t count, size_t size) noexcept { return Counted(__libc_calloc(count, size)); }
void* memalign(size_t alignment, size_t size) noexcept { return Counted(__libc_memalign(alignment, size)); }
void* aligned_alloc(size_t alignment, size_t size) noexcept { return memalign(alignment, size); }
void* valloc(size_t size) noexcept { return memalign(size_t(::sysconf(_SC_PAGESIZE)), size); }
void* pvalloc(size_t size) noexcept {
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    return memalign(page, (size + page - 1) / page * page);
}

int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
    if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment % sizeof(void*) != 0)
        return EINVAL;
    void* memory = memalign(alignment, size);
    if (!memory)
        return ENOMEM;
    *out = memory;
    return 0;
}

void free(void* memory) noexcept {
    if (!memory)
        return;
    Remove(malloc_usable_size(memory));
    __libc_free(memory);
}

void* realloc(void* memory, size_t size) noexcept {
    const size_t before = memory ? malloc_usable_size(memory) : 0;
    void* moved = __libc_realloc(memory, size);
    if (moved || size == 0)
        Remove(before);
    return Counted(moved);
}
}

#endif

namespace VovEdoTest {

int64_t HeapInUse() { return g_inUse.load(std::memory_order_relaxed); }
int64_t HeapPeak() { return g_peak.load(std::memory_order_relaxed); }
void ResetHeapPeak() { g_peak.store(HeapInUse(), std::memory_order_relaxed); }

} // namespace VovEdoTest
