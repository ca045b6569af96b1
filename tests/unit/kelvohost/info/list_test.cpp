#include <kelvo/accessmodeset.h>
#include <kelvo/list.h>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

using Kelvo::CDeviceInfo;
using Kelvo::DeviceInfoList;

CDeviceInfo WithSerial(const char* serial) {
    CDeviceInfo info;
    info.SetSerialNumber(serial);
    return info;
}

TEST(DeviceInfoList, PushBackStoresACopy) {
    DeviceInfoList list;
    EXPECT_TRUE(list.empty());
    CDeviceInfo info = WithSerial("a");
    list.push_back(info);
    info.SetSerialNumber("changed");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].GetSerialNumber(), "a");
    EXPECT_TRUE(list[0].IsModified()) << "the copy keeps the flags of its source";
}

TEST(DeviceInfoList, SortsAndErasesLikeASequence) {
    DeviceInfoList list{WithSerial("c"), WithSerial("a"), WithSerial("b")};
    const DeviceInfoList before = list;
    std::sort(list.begin() + 1, list.end());
    EXPECT_EQ(list[0].GetSerialNumber(), "c");
    EXPECT_EQ(list[1].GetSerialNumber(), "a");
    EXPECT_EQ(list[2].GetSerialNumber(), "b");

    const auto next = list.erase(list.begin());
    EXPECT_EQ(next->GetSerialNumber(), "a");
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(before.size(), 3u) << "copies of a list are independent";
    list.clear();
    EXPECT_TRUE(list.empty());
}

TEST(AccessModeSet, CopiesAreIndependentValues) {
    Kelvo::AccessModeSet modes{Kelvo::Control, Kelvo::Stream};
    Kelvo::AccessModeSet copy = modes;
    copy.set(Kelvo::Exclusive);
    copy.reset(Kelvo::Control);
    EXPECT_TRUE(modes.test(Kelvo::Control));
    EXPECT_FALSE(modes.test(Kelvo::Exclusive));
    EXPECT_TRUE(copy.test(Kelvo::Stream));
    EXPECT_FALSE(copy.test(Kelvo::Control));
    EXPECT_EQ(modes.to_ulong(), 0x3u);
    EXPECT_TRUE(Kelvo::AccessModeSet().none());
    EXPECT_EQ(Kelvo::AccessModeSet(Kelvo::Event) | Kelvo::AccessModeSet(Kelvo::Control), (Kelvo::AccessModeSet{Kelvo::Control, Kelvo::Event}));
}

} // namespace
