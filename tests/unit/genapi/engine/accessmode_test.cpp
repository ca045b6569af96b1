// How register, port, imposed mode, lock and availability combine into a node's access mode,
// and what a forbidden access does.

#include <gtest/gtest.h>

#include <genapitest/inlinenodemap.h>

using namespace GenApi;
using namespace GenICam;
using GenApiTest::CInlineNodeMap;

namespace {

struct ModeCase {
    const char* name;
    const char* registerMode; // <AccessMode> of the register behind F
    const char* elements;     // extra elements of F
    EAccessMode portMode;     // _UndefinedAccesMode: port left unconnected
    EAccessMode expected;
};

class AccessModeCombination : public ::testing::TestWithParam<ModeCase> {};

TEST_P(AccessModeCombination, GivesTheStandardsMode) {
    const ModeCase& c = GetParam();
    std::string body = std::string("<Integer Name=\"F\">") + c.elements + "<pValue>Reg</pValue></Integer>"
                       "<IntReg Name=\"Reg\"><Address>0</Address><Length>4</Length><AccessMode>" + c.registerMode +
                       "</AccessMode><pPort>Device</pPort></IntReg>"
                       "<Integer Name=\"One\"><Value>1</Value></Integer><Integer Name=\"Zero\"><Value>0</Value></Integer>"
                       "<IntReg Name=\"WriteOnlyFlag\"><Address>8</Address><Length>4</Length><AccessMode>WO</AccessMode>"
                       "<pPort>Device</pPort></IntReg>";
    bool connect = c.portMode != _UndefinedAccesMode;
    CInlineNodeMap map(body, connect);
    if (connect) map.port.SetMode(c.portMode);
    map.Map()->InvalidateNodes();
    EXPECT_EQ(map.Node("F")->GetAccessMode(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, AccessModeCombination,
    ::testing::Values(ModeCase{"ReadWrite", "RW", "", RW, RW},
                      ModeCase{"ReadOnlyRegister", "RO", "", RW, RO},
                      ModeCase{"WriteOnlyRegister", "WO", "", RW, WO},
                      ModeCase{"ReadOnlyPort", "RW", "", RO, RO},
                      ModeCase{"WriteOnlyRegisterReadOnlyPort", "WO", "", RO, NA},
                      ModeCase{"PortNotConnected", "RW", "", _UndefinedAccesMode, NI},
                      ModeCase{"PortReportsNotImplemented", "RW", "", NI, NI},
                      ModeCase{"ImposedReadOnly", "RW", "<ImposedAccessMode>RO</ImposedAccessMode>", RW, RO},
                      ModeCase{"ImposedWriteOnlyOnReadOnly", "RO", "<ImposedAccessMode>WO</ImposedAccessMode>", RW, NA},
                      ModeCase{"ImposedCannotWiden", "RO", "<ImposedAccessMode>RW</ImposedAccessMode>", RW, RO},
                      ModeCase{"Locked", "RW", "<pIsLocked>One</pIsLocked>", RW, RO},
                      ModeCase{"Unlocked", "RW", "<pIsLocked>Zero</pIsLocked>", RW, RW},
                      ModeCase{"LockedWriteOnly", "WO", "<pIsLocked>One</pIsLocked>", RW, NA},
                      ModeCase{"NotAvailable", "RW", "<pIsAvailable>Zero</pIsAvailable>", RW, NA},
                      ModeCase{"NotImplemented", "RW", "<pIsImplemented>Zero</pIsImplemented>", RW, NI},
                      ModeCase{"NotImplementedBeatsUnavailable", "RW",
                               "<pIsImplemented>Zero</pIsImplemented><pIsAvailable>Zero</pIsAvailable>", RW, NI},
                      ModeCase{"UnreadableFlagMeansNotAvailable", "RW", "<pIsAvailable>WriteOnlyFlag</pIsAvailable>", RW, NA}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

const char* kLocked = R"(
<Integer Name="Locked"><Value>0</Value><Min>0</Min><Max>1</Max></Integer>
<Integer Name="Width"><pIsLocked>Locked</pIsLocked><pValue>WidthReg</pValue><Min>1</Min><Max>4096</Max></Integer>
<IntReg Name="WidthReg"><Address>0x200</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
<IntReg Name="Status"><Address>0x120</Address><Length>4</Length><AccessMode>WO</AccessMode><pPort>Device</pPort></IntReg>
<IntSwissKnife Name="NotLocked"><pVariable Name="L">Locked</pVariable><Formula>(L = 0) ? 1 : 0</Formula></IntSwissKnife>
<Command Name="Start"><pIsLocked>NotLocked</pIsLocked><pValue>StartReg</pValue><CommandValue>1</CommandValue></Command>
<IntReg Name="StartReg"><Address>0x90</Address><Length>4</Length><AccessMode>WO</AccessMode><pPort>Device</pPort></IntReg>)";

TEST(AccessMode, LockFollowsItsNodeAndRefusesWritesWithoutWriting) {
    CInlineNodeMap map(kLocked);
    CIntegerPtr width = map.Integer("Width");
    width->SetValue(100);
    map.Integer("Locked")->SetValue(1);
    int writes = map.port.writes;
    try {
        width->SetValue(200);
        FAIL();
    } catch (const AccessException& e) {
        EXPECT_STREQ(e.GetDescription(), "[Width] node is not writable (access mode RO)");
    }
    EXPECT_EQ(map.port.writes, writes);
    EXPECT_EQ(width->GetValue(), 100);
    map.Integer("Locked")->SetValue(0);
    width->SetValue(200);
    EXPECT_EQ(map.port.GetU32(0x200), 200u);
}

TEST(AccessMode, CommandLockedUntilTheGrabIsPrepared) {
    CInlineNodeMap map(kLocked);
    CCommandPtr start = map.Command("Start");
    EXPECT_THROW(start->Execute(), AccessException);
    EXPECT_EQ(map.port.writes, 0);
    map.Integer("Locked")->SetValue(1);
    start->Execute();
    EXPECT_EQ(map.port.GetU32(0x90), 1u);
}

TEST(AccessMode, ReadOfWriteOnlyRegisterThrowsNamingTheNode) {
    CInlineNodeMap map(kLocked);
    try {
        map.Integer("Status")->GetValue();
        FAIL();
    } catch (const AccessException& e) {
        EXPECT_STREQ(e.GetDescription(), "[Status] node is not readable (access mode WO)");
    }
    EXPECT_EQ(map.port.reads, 0);
}

TEST(AccessMode, ConnectDefaultsToDeviceAndANullPortDetaches) {
    CInlineNodeMap map(kLocked, false);
    EXPECT_EQ(map.Node("Width")->GetAccessMode(), NI);
    EXPECT_FALSE(IsImplemented(map.Node("Width")));
    EXPECT_TRUE(map.Map()->Connect(&map.port));
    EXPECT_EQ(map.Node("Width")->GetAccessMode(), RW);
    EXPECT_TRUE(map.Map()->Connect(nullptr, "Device"));
    EXPECT_EQ(map.Node("Width")->GetAccessMode(), NI);
    EXPECT_THROW(map.Integer("Width")->GetValue(), AccessException);
    EXPECT_FALSE(map.Map()->Connect(&map.port, "NoSuchPort"));
    EXPECT_FALSE(map.Map()->Connect(&map.port, "Width"));
}

TEST(AccessMode, RegisterWithoutPPortFollowsDeviceAcrossConnect) {
    CInlineNodeMap map("<IntReg Name=\"R\"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode></IntReg>",
                       false);
    EXPECT_EQ(map.Node("R")->GetAccessMode(), NI);
    ASSERT_TRUE(map.Map()->Connect(&map.port, "Device"));
    EXPECT_EQ(map.Node("R")->GetAccessMode(), RW);
    map.port.SetMode(RO);
    map.Node("Device")->InvalidateNode();
    EXPECT_EQ(map.Node("R")->GetAccessMode(), RO);
}

TEST(AccessMode, DefaultConnectTakesTheFirstPortWithoutDevice) {
    std::string body = "<IntReg Name=\"R\"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode>"
                       "<pPort>Cam</pPort></IntReg><Port Name=\"Cam\"/>";
    GenApi::CNodeMapFactory factory(ContentType_Xml, GenApiTest::Document(body, false).c_str(),
                                    GenApiTest::Document(body, false).size());
    INodeMap* map = factory.CreateNodeMap();
    GenApiTest::CFakeRegisterPort port;
    EXPECT_TRUE(map->Connect(&port));
    CIntegerPtr(map->GetNode("R"))->SetValue(3);
    EXPECT_EQ(port.GetU32(0), 3u);
    dynamic_cast<IDestroy*>(map)->Destroy();
}

TEST(AccessMode, ImposeAccessModeNarrowsAtRunTime) {
    CInlineNodeMap map(kLocked);
    map.Node("Width")->ImposeAccessMode(RO);
    EXPECT_EQ(map.Node("Width")->GetAccessMode(), RO);
    EXPECT_THROW(map.Integer("Width")->SetValue(5), AccessException);
}

TEST(AccessMode, LockReadFromAnUncachedRegisterIsSeenAtOnce) {
    // The device may change an uncached register at any time, so no access mode built on it is kept.
    CInlineNodeMap map(R"(
<Integer Name="Gain"><pIsLocked>LockReg</pIsLocked><Value>1</Value></Integer>
<IntReg Name="LockReg"><Address>0x10</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
  <Cachable>NoCache</Cachable></IntReg>)");
    EXPECT_EQ(map.Node("Gain")->GetAccessMode(), RW);
    map.port.SetU32(0x10, 1);
    EXPECT_EQ(map.Node("Gain")->GetAccessMode(), RO);
    map.port.SetU32(0x10, 0);
    EXPECT_EQ(map.Node("Gain")->GetAccessMode(), RW);
}

TEST(AccessMode, PortModeChangeIsSeenAfterThePortIsInvalidated) {
    CInlineNodeMap map(kLocked);
    EXPECT_EQ(map.Node("Width")->GetAccessMode(), RW);
    map.port.SetMode(RO);
    map.Node("Device")->InvalidateNode();
    EXPECT_EQ(map.Node("Width")->GetAccessMode(), RO);
    EXPECT_EQ(map.Node("Start")->GetAccessMode(), NA);
}

TEST(AccessMode, Predicates) {
    EXPECT_TRUE(IsReadable(RO));
    EXPECT_FALSE(IsReadable(WO));
    EXPECT_TRUE(IsWritable(WO));
    EXPECT_FALSE(IsAvailable(NA));
    EXPECT_TRUE(IsImplemented(NA));
    EXPECT_FALSE(IsReadable(static_cast<const IBase*>(nullptr)));
    EXPECT_EQ(Combine(RO, WO), NA);
    EXPECT_EQ(Combine(RW, WO), WO);
}

} // namespace
