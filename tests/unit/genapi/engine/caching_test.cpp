// When reads reach the port: caching modes, invalidation of dependents, pInvalidator,
// port invalidation, and zeroed buffers.

#include <gtest/gtest.h>

#include <genapitest/inlinenodemap.h>

using namespace GenApi;
using namespace GenICam;
using GenApiTest::CInlineNodeMap;

namespace {

// Tests when a read through a node map reaches its fake port and when a cached value answers
// instead. Each test builds its own CInlineNodeMap, so no cache state passes between tests. Two
// methods are used: counting map.port.reads around a call, as CachingMode does for each CacheCase
// row, or changing the port's memory behind the map's back and checking whether the old or the new
// value comes back. The second needs a read or write through the map first, because an empty cache
// would give the new value anyway.
struct CacheCase {
    const char* name;
    const char* element; // <Cachable> element, or empty for the default
    const char* type;    // IntReg or FloatReg
    // Port reads made by a second ToString with no write in between; 0 means the cache answered.
    int readsAfterFirstRead;
    // Port reads made by the first ToString after a write; 1 means the written value was not kept
    // as the cached one.
    int readsAfterWrite;
};

class CachingMode : public ::testing::TestWithParam<CacheCase> {};

TEST_P(CachingMode, DecidesWhichReadsReachThePort) {
    const CacheCase& c = GetParam();
    CInlineNodeMap map(std::string("<") + c.type + " Name=\"R\"><Address>0</Address><Length>4</Length>"
                       "<AccessMode>RW</AccessMode><pPort>Device</pPort>" + c.element + "</" + c.type + ">");
    CValuePtr r = map.Value("R");
    // Fills the cache where the mode has one. The counter is sampled afterwards, so this read is
    // not counted.
    r->ToString();
    int before = map.port.reads;
    r->ToString();
    EXPECT_EQ(map.port.reads - before, c.readsAfterFirstRead);
    // "3" is valid text for both an integer and a float register, so all rows can share this step.
    r->FromString("3");
    before = map.port.reads;
    r->ToString();
    EXPECT_EQ(map.port.reads - before, c.readsAfterWrite);
    // Verify and IgnoreCache always read the device.
    before = map.port.reads;
    r->ToString(false, true);
    r->ToString(true, false);
    EXPECT_EQ(map.port.reads - before, 2);
}

// WriteAround {0, 1} answers a repeated read from the cache but goes to the port after a write,
// while WriteThrough {0, 0} keeps the written value. The two rows with an empty element pin
// defaults that differ by register type.
INSTANTIATE_TEST_SUITE_P(
    Modes, CachingMode,
    ::testing::Values(CacheCase{"DefaultIsWriteThrough", "", "IntReg", 0, 0},
                      CacheCase{"WriteThrough", "<Cachable>WriteThrough</Cachable>", "IntReg", 0, 0},
                      CacheCase{"WriteAround", "<Cachable>WriteAround</Cachable>", "IntReg", 0, 1},
                      CacheCase{"NoCache", "<Cachable>NoCache</Cachable>", "IntReg", 1, 1},
                      CacheCase{"LenientNo", "<Cachable>No</Cachable>", "IntReg", 1, 1},
                      CacheCase{"FloatRegDefaultIsWriteAround", "", "FloatReg", 0, 1}),
    [](const ::testing::TestParamInfo<CacheCase>& info) { return std::string(info.param.name); });

// Writing PixelFormat writes FormatReg, which SizeReg names as its invalidator. Payload depends on
// WidthReg through Width and on SizeReg directly.
const char* kFormat = R"(
<Enumeration Name="PixelFormat"><EnumEntry Name="Mono8"><Value>8</Value></EnumEntry>
  <EnumEntry Name="Mono16"><Value>16</Value></EnumEntry><pValue>FormatReg</pValue></Enumeration>
<IntReg Name="FormatReg"><Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
<IntReg Name="SizeReg"><Address>0x20</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
  <pInvalidator>FormatReg</pInvalidator></IntReg>
<Integer Name="Width"><pValue>WidthReg</pValue></Integer>
<IntReg Name="WidthReg"><Address>0x200</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
<IntReg Name="HeightMaxMin"><Address>0x240</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></IntReg>
<IntSwissKnife Name="Payload"><pVariable Name="W">Width</pVariable><pVariable Name="S">SizeReg</pVariable>
  <Formula>W*S</Formula></IntSwissKnife>)";

TEST(Invalidation, InvalidatorDropsTheCacheOfTheRegisterItGuards) {
    CInlineNodeMap map(kFormat);
    map.port.SetU32(0x20, 8);
    EXPECT_EQ(map.Integer("SizeReg")->GetValue(), 8);
    map.port.SetU32(0x20, 16); // the device changes the size when the format changes
    // Still 8 although the port holds 16, which proves that the value was cached before the format
    // is written.
    EXPECT_EQ(map.Integer("SizeReg")->GetValue(), 8);
    *map.Enumeration("PixelFormat") = "Mono16";
    EXPECT_EQ(map.Integer("SizeReg")->GetValue(), 16);
}

TEST(Invalidation, AWriteReachesEveryDependentFormula) {
    CInlineNodeMap map(kFormat);
    map.port.SetU32(0x20, 2);
    map.Integer("Width")->SetValue(10);
    EXPECT_EQ(map.Integer("Payload")->GetValue(), 20);
    map.Integer("Width")->SetValue(30);
    // Payload was already computed as 10 * 2 = 20, so the second write must drop that result to
    // give 30 * 2 = 60.
    EXPECT_EQ(map.Integer("Payload")->GetValue(), 60);
    // Written through: the register was not read back.
    EXPECT_EQ(map.port.GetU32(0x200), 30u);
}

TEST(Invalidation, InvalidatingThePortDropsEveryValueBehindIt) {
    CInlineNodeMap map(kFormat);
    map.Integer("Width")->SetValue(10);
    // Read for its caching effect; without it the check for 12 below would pass even if
    // invalidation missed this register.
    map.Integer("HeightMaxMin")->GetValue();
    map.port.SetU32(0x200, 11);
    map.port.SetU32(0x240, 12);
    EXPECT_EQ(map.Integer("Width")->GetValue(), 10);
    map.Node("Device")->InvalidateNode();
    // Must come before the next GetValue, which fills the cache again.
    EXPECT_FALSE(map.Value("Width")->IsValueCacheValid());
    EXPECT_EQ(map.Integer("Width")->GetValue(), 11);
    EXPECT_EQ(map.Integer("HeightMaxMin")->GetValue(), 12);
    EXPECT_TRUE(map.Value("Width")->IsValueCacheValid());
    map.port.SetU32(0x200, 13);
    map.Map()->InvalidateNodes();
    EXPECT_EQ(map.Integer("Width")->GetValue(), 13);
}

TEST(Invalidation, RegisterBufferIsZeroedBeforeEachPortRead) {
    CInlineNodeMap map(R"(<IntReg Name="R"><Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode>
      <pPort>Device</pPort><Cachable>NoCache</Cachable></IntReg>)");
    map.port.SetU32(0, 0xAABBCCDD);
    EXPECT_EQ(map.Integer("R")->GetValue(), 0xAABBCCDD);
    // A port that fills only half the buffer must not leave the old upper bytes behind.
    map.port.shortReads = true;
    map.port.SetU32(0, 0x00001122);
    // NoCache makes this a second port read. Stale upper bytes from the first one would give
    // 0xAABB1122.
    EXPECT_EQ(map.Integer("R")->GetValue(), 0x1122);
}

TEST(Invalidation, FailedPortReadLeavesNoValidCache) {
    CInlineNodeMap map(R"(<IntReg Name="R"><Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode>
      <pPort>Device</pPort></IntReg>)");
    map.port.SetU32(0, 5);
    map.port.failNext = true;
    EXPECT_THROW(map.Integer("R")->GetValue(), RuntimeException);
    EXPECT_FALSE(map.Value("R")->IsValueCacheValid());
    // The failure applied to one read, so a plain retry succeeds with no reset in between.
    EXPECT_EQ(map.Integer("R")->GetValue(), 5);
}

TEST(Invalidation, MutualInvalidatorsNeitherHangNorRecurse) {
    CInlineNodeMap map(R"(
<IntReg Name="A"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><pInvalidator>B</pInvalidator></IntReg>
<IntReg Name="B"><Address>4</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><pInvalidator>A</pInvalidator></IntReg>)");
    map.Integer("A")->GetValue();
    map.port.SetU32(0, 9);
    // B lies at address 4, so this write leaves the 9 at address 0 alone. A can show 9 only if its
    // cache was dropped through the invalidator link.
    map.Integer("B")->SetValue(1);
    EXPECT_EQ(map.Integer("A")->GetValue(), 9);
    EXPECT_EQ(map.Node("A")->GetCachingMode(), WriteThrough);
}

TEST(Polling, ElapsedTimeInvalidatesPolledNodes) {
    CInlineNodeMap map(R"(<IntReg Name="Status"><Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode>
      <pPort>Device</pPort><PollingTime>100</PollingTime></IntReg>)");
    map.port.SetU32(0, 1);
    EXPECT_EQ(map.Integer("Status")->GetValue(), 1);
    map.port.SetU32(0, 2);
    map.Map()->Poll(50);
    EXPECT_EQ(map.Integer("Status")->GetValue(), 1);
    // Elapsed time adds up over calls: 50 is below the polling time of 100, and 50 + 50 reaches
    // it.
    map.Map()->Poll(50);
    EXPECT_EQ(map.Integer("Status")->GetValue(), 2);
}

} // namespace
