#include <kelvo/devicefilter.h>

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

} // namespace
