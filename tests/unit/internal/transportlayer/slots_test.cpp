// The base's own virtuals continue the transport layer's table: slots 14-28 follow the interface's
// 0-13. On this ABI the destructor (slot 13) takes two entries, so slot n >= 14 sits at entry n + 1.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <abi/slotof.h>
#include <kelvo/internal/transportlayerprivateimpl.h>

namespace {

using VovEdoTest::SlotOf;
using VovEdoTest::SlotCase;
using Base = Kelvo::CTransportLayerBase<Kelvo::ITransportLayer>;

// Reaches the protected hooks' member pointers.
struct Probe : Base {
    static std::vector<SlotCase> Slots() {
        return {
            {"GetXmlFileProvider", 14, SlotOf(&Base::GetXmlFileProvider)},
            {"IsAllowedByEnvironment", 15, SlotOf(&Base::IsAllowedByEnvironment)},
            {"CreateDeviceImpl", 16, SlotOf(&Base::CreateDeviceImpl)},
            {"DestroyAllDevices", 17, SlotOf(&Base::DestroyAllDevices)},
            {"InternalEnumerateDevices", 18, SlotOf(&Probe::InternalEnumerateDevices)},
            {"CreateDeviceObject", 19, SlotOf(&Probe::CreateDeviceObject)},
            {"InternalCreateDeviceInfo", 20, SlotOf(&Probe::InternalCreateDeviceInfo)},
            {"IsDeviceInfoMatch", 21, SlotOf(&Probe::IsDeviceInfoMatch)},
            {"GetDeviceClass", 22, SlotOf(&Probe::GetDeviceClass)},
            {"IsDeviceClassSupported", 23, SlotOf(&Probe::IsDeviceClassSupported)},
            {"HasDeviceSpecificDiscovery", 24, SlotOf(&Probe::HasDeviceSpecificDiscovery)},
            {"DiscoverDevice", 25, SlotOf(&Probe::DiscoverDevice)},
            {"GetTlSpecificNodeMap", 26, SlotOf(&Probe::GetTlSpecificNodeMap)},
            {"ReleaseTlSpecificNodeMap", 27, SlotOf(&Probe::ReleaseTlSpecificNodeMap)},
            {"InternalIsDeviceAccessible", 28, SlotOf(&Probe::InternalIsDeviceAccessible)},
        };
    }
};

class BaseSlot : public ::testing::TestWithParam<SlotCase> {};

TEST_P(BaseSlot, FollowsTheInterfaceTable) {
    EXPECT_EQ(GetParam().entry, GetParam().slot + 1);
}

INSTANTIATE_TEST_SUITE_P(Slots, BaseSlot, ::testing::ValuesIn(Probe::Slots()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BaseSlot, InterfaceSlotsStayInPlace) {
    EXPECT_EQ(SlotOf(&Base::GetTlInfo), 9u);
    EXPECT_EQ(SlotOf(&Base::ReleaseNodeMap), 12u);
    // The second interface keeps its own table.
    EXPECT_EQ(SlotOf(&Kelvo::ITransportLayerPrivate::GetProperty), 6u);
}

} // namespace
