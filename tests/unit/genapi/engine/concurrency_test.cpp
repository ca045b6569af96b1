// Several threads on one node map or one factory. What the engine works out on first use must be
// safe to ask for from any thread at once; run under ThreadSanitizer (the tsan preset) to see it.

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include <genapitest/inlinenodemap.h>

using namespace GenApi;
using namespace GenICam;
using GenApiTest::CInlineNodeMap;

namespace {

// A node of every kind that works out something for itself: caching modes through value and
// formula nodes, access modes through flags, a selector and a cached formula result.
const char* kNodes = R"(
<Integer Name="Width"><pValue>WidthReg</pValue><pIsLocked>Locked</pIsLocked></Integer>
<IntReg Name="WidthReg"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
<IntReg Name="Status"><Address>4</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable></IntReg>
<Integer Name="Locked"><Value>0</Value></Integer>
<Integer Name="Busy"><pValue>Status</pValue></Integer>
<IntSwissKnife Name="Payload"><pVariable Name="W">Width</pVariable><pVariable Name="S">Busy</pVariable><Formula>W * 2 + S</Formula></IntSwissKnife>
<Float Name="Gain"><pValue>GainReg</pValue><pIsAvailable>Width</pIsAvailable></Float>
<FloatReg Name="GainReg"><Address>8</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></FloatReg>
<Enumeration Name="Mode"><EnumEntry Name="Off"><Value>0</Value></EnumEntry><EnumEntry Name="On"><Value>1</Value></EnumEntry>
  <pValue>ModeReg</pValue><pSelected>Width</pSelected></Enumeration>
<IntReg Name="ModeReg"><Address>12</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
<StringReg Name="Text"><Address>16</Address><Length>8</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></StringReg>)";

// Asks every node for everything a reader may ask without writing: first what needs no lock, so
// that nothing orders the threads' first uses, then the values.
void ReadEverything(INodeMap* map) {
    NodeList_t nodes;
    map->GetNodes(nodes);
    for (INode* node : nodes) {
        node->IsCachable();
        node->GetCachingMode();
        node->GetVisibility();
        node->IsStreamable();
        node->GetDisplayName();
    }
    for (INode* node : nodes) {
        node->GetAccessMode();
        NodeList_t related;
        node->GetChildren(related);
        node->GetParents(related);
        if (CValuePtr value = node; value && IsReadable(node)) {
            value->IsValueCacheValid();
            value->ToString();
        }
    }
}

TEST(Concurrency, FirstUseOfTheGettersFromSeveralThreads) {
    for (int round = 0; round < 20; ++round) {
        CInlineNodeMap map(kNodes);
        std::latch start(3);
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t)
            threads.emplace_back([&] {
                start.arrive_and_wait();
                ReadEverything(map.Map());
            });
        // A writer changes what the readers work out: visibility, values and the lock.
        threads.emplace_back([&] {
            start.arrive_and_wait();
            map.Node("Gain")->ImposeVisibility(Guru);
            map.Integer("Width")->SetValue(round);
            map.Integer("Locked")->SetValue(1);
            map.Map()->InvalidateNodes();
        });
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(map.Node("Gain")->GetVisibility(), Guru);
        EXPECT_EQ(map.Node("Payload")->GetCachingMode(), NoCache);
    }
}

TEST(Concurrency, CopiesOfOneFactoryPreprocessOnceFromSeveralThreads) {
    std::string xml = GenApiTest::Document(kNodes);
    for (int round = 0; round < 20; ++round) {
        CNodeMapFactory original(ContentType_Xml, xml.data(), xml.size());
        std::latch start(3);
        std::vector<std::thread> threads;
        for (int t = 0; t < 3; ++t)
            threads.emplace_back([&, copy = original] () mutable {
                start.arrive_and_wait();
                copy.IsPreprocessed();
                INodeMap* map = copy.CreateNodeMap();
                EXPECT_EQ(map->GetNumNodes(), 14u);
                dynamic_cast<IDestroy*>(map)->Destroy();
                copy.ToXml();
            });
        for (std::thread& t : threads) t.join();
        EXPECT_TRUE(original.IsPreprocessed());
    }
}

} // namespace
