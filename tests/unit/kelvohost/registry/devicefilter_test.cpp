#include <kelvo/devicefilter.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(GlobalDeviceFilter, UnsetSetCopiedAndCleared) {
    Kelvo::ClearGlobalDeviceFilter();
    EXPECT_EQ(Kelvo::GetGlobalDeviceFilterInstance(), nullptr);

    Kelvo::DeviceInfoList filter;
    Kelvo::CDeviceInfo entry;
    entry.SetSerialNumber("0815-0001");
    filter.push_back(entry);
    Kelvo::SetGlobalDeviceFilter(&filter);
    filter.clear();

    const Kelvo::DeviceInfoList* installed = Kelvo::GetGlobalDeviceFilterInstance();
    ASSERT_NE(installed, nullptr);
    ASSERT_EQ(installed->size(), 1u) << "the filter is a copy, not the caller's list";
    EXPECT_EQ((*installed)[0].GetSerialNumber(), "0815-0001");

    // An empty filter is still a filter (it admits nothing), unlike none.
    Kelvo::SetGlobalDeviceFilter(&filter);
    ASSERT_NE(Kelvo::GetGlobalDeviceFilterInstance(), nullptr);
    EXPECT_TRUE(Kelvo::GetGlobalDeviceFilterInstance()->empty());

    Kelvo::SetGlobalDeviceFilter(nullptr);
    EXPECT_EQ(Kelvo::GetGlobalDeviceFilterInstance(), nullptr);
}

Kelvo::DeviceInfoList SerialFilter(const std::string& prefix, int count) {
    Kelvo::DeviceInfoList filter;
    for (int i = 0; i < count; ++i) {
        Kelvo::CDeviceInfo entry;
        entry.SetSerialNumber((prefix + std::to_string(i)).c_str());
        filter.push_back(entry);
    }
    return filter;
}

// An enumeration takes the filter once and reads it to the end; a replacement from another thread
// meanwhile must not pull the list from under it.
TEST(GlobalDeviceFilter, AListHandedOutSurvivesAReplacementByAnotherThread) {
    const Kelvo::DeviceInfoList first = SerialFilter("first-", 8);
    Kelvo::SetGlobalDeviceFilter(&first);
    const Kelvo::DeviceInfoList* seen = Kelvo::GetGlobalDeviceFilterInstance();
    ASSERT_NE(seen, nullptr);

    std::thread([] {
        const Kelvo::DeviceInfoList second = SerialFilter("second-", 3);
        Kelvo::SetGlobalDeviceFilter(&second);
    }).join();
    ASSERT_EQ(seen->size(), 8u);
    EXPECT_EQ((*seen)[7].GetSerialNumber(), "first-7");

    // The next call on this thread sees the replacement.
    const Kelvo::DeviceInfoList* now = Kelvo::GetGlobalDeviceFilterInstance();
    ASSERT_NE(now, nullptr);
    ASSERT_EQ(now->size(), 3u);
    EXPECT_EQ((*now)[0].GetSerialNumber(), "second-0");
    Kelvo::ClearGlobalDeviceFilter();
}

TEST(GlobalDeviceFilter, ReadersAndWritersOnManyThreads) {
    const Kelvo::DeviceInfoList a = SerialFilter("a-", 16);
    const Kelvo::DeviceInfoList b = SerialFilter("b-", 4);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            Kelvo::SetGlobalDeviceFilter(i % 3 == 0 ? &a : &b);
            if (i % 7 == 0)
                Kelvo::ClearGlobalDeviceFilter();
        }
        stop = true;
    });
    std::vector<std::thread> readers;
    std::atomic<int> inconsistent{0};
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!stop) {
                const Kelvo::DeviceInfoList* filter = Kelvo::GetGlobalDeviceFilterInstance();
                if (filter == nullptr)
                    continue;
                // Either list whole, never a mixture.
                const std::string prefix = filter->size() == 16 ? "a-" : "b-";
                for (size_t i = 0; i < filter->size(); ++i) {
                    if ((*filter)[i].GetSerialNumber() != (prefix + std::to_string(i)).c_str())
                        ++inconsistent;
                }
            }
        });
    }
    writer.join();
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(inconsistent, 0);
    Kelvo::ClearGlobalDeviceFilter();
}

} // namespace
