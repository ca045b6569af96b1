#pragma once
// RunTogether (#include <threads/together.h>): calls `call` on `count` threads released at the
// same moment, for tests of first-use races, and returns each thread's result in thread order.

#include <atomic>
#include <thread>
#include <vector>

namespace VovEdoTest {

template <class Call>
auto RunTogether(int count, Call call) -> std::vector<decltype(call())> {
    std::vector<decltype(call())> results(static_cast<size_t>(count));
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            while (!go.load())
                std::this_thread::yield();
            results[static_cast<size_t>(i)] = call();
        });
    go = true;
    for (std::thread& thread : threads)
        thread.join();
    return results;
}

} // namespace VovEdoTest
