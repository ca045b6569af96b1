// Node callbacks: when they fire, with which lock state, re-entrant writes and deregistration.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <genapitest/inlinenodemap.h>

using namespace GenApi;
using namespace GenICam;
using GenApiTest::CInlineNodeMap;

namespace {

// Registers callbacks on nodes of a small map, then writes or invalidates nodes and checks which
// callbacks ran, how often and with the map lock held or free. The Callbacks fixture gives each
// test a fresh map and a Recorder that notes the node name and lock state per call. Payload
// depends on WidthReg through Width, while Other and Trigger stand apart, so a change to Width
// must reach the first group and leave the others silent.
const char* kNodes = R"(
<Integer Name="Width"><pValue>WidthReg</pValue></Integer>
<IntReg Name="WidthReg"><Address>0x200</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
<IntSwissKnife Name="Payload"><pVariable Name="W">Width</pVariable><Formula>W*2</Formula></IntSwissKnife>
<Integer Name="Other"><Value>0</Value></Integer>
<Integer Name="Trigger"><Value>0</Value><Min>0</Min><Max>1</Max></Integer>)";

struct Recorder {
    explicit Recorder(INodeMap* map) : map(map) {}
    void OnChange(INode* node) {
        names.push_back(node->GetName().str());
        // Whether this thread could take the lock from another thread tells if it is held.
        std::atomic<bool> locked{false};
        // The probe runs on a second thread because a lock that its owner may take again would let
        // TryLock succeed here even while held.
        std::thread probe([&] {
            if (map->GetLock().TryLock())
                map->GetLock().Unlock();
            else
                locked = true;
        });
        // Joining first makes the result final before it is recorded, and keeps the captured
        // locals alive while the probe uses them.
        probe.join();
        heldLock.push_back(locked);
    }
    INodeMap* map;
    std::vector<std::string> names;
    std::vector<bool> heldLock;
};

class Callbacks : public ::testing::Test {
protected:
    CInlineNodeMap map{kNodes};
    // Declared after map because its initializer calls map.Map(); members are constructed in
    // declaration order.
    Recorder recorder{map.Map()};
};

TEST_F(Callbacks, FireOnTheWrittenNodeAndOnEveryDependentOnce) {
    Register(map.Node("Width"), recorder, &Recorder::OnChange);
    Register(map.Node("Payload"), recorder, &Recorder::OnChange);
    Register(map.Node("Other"), recorder, &Recorder::OnChange);
    map.Integer("Width")->SetValue(10);
    // The order in which the two nodes are notified is not part of the check, so the names are
    // sorted before comparing.
    std::sort(recorder.names.begin(), recorder.names.end());
    EXPECT_EQ(recorder.names, (std::vector<std::string>{"Payload", "Width"}));
}

TEST_F(Callbacks, FireOnInvalidationAndOnlyAfterSuccessfulChecks) {
    Register(map.Node("Payload"), recorder, &Recorder::OnChange);
    // The change travels from WidthReg through Width to Payload, with no write at all.
    map.Node("WidthReg")->InvalidateNode();
    EXPECT_EQ(recorder.names.size(), 1u);
    EXPECT_THROW(map.Integer("Trigger")->SetValue(5), OutOfRangeException);
    Register(map.Node("Trigger"), recorder, &Recorder::OnChange);
    // The same refused write as before, now with a callback registered: the count stays at 1, so a
    // failed range check notifies nobody.
    EXPECT_THROW(map.Integer("Trigger")->SetValue(5), OutOfRangeException);
    EXPECT_EQ(recorder.names.size(), 1u);
}

TEST_F(Callbacks, InsideRunsUnderTheLockOutsideAfterIt) {
    Register(map.Node("Other"), recorder, &Recorder::OnChange, cbPostInsideLock);
    Register(map.Node("Other"), recorder, &Recorder::OnChange, cbPostOutsideLock);
    map.Integer("Other")->SetValue(1);
    EXPECT_EQ(recorder.heldLock, (std::vector<bool>{true, false}));
}

TEST_F(Callbacks, InsideLockCallbackMayWriteNodesWithoutDeadlockOrLoop) {
    struct Resetter {
        CIntegerPtr trigger;
        int calls = 0;
        // Clears the trigger each time it is set, which changes the trigger again.
        void OnChange(INode*) {
            ++calls;
            // Setting 1 calls this once, and it writes 0. That inner write does not call it again,
            // so calls stays 1 and the trigger ends at 0.
            if (trigger->GetValue() == 1) trigger->SetValue(0);
        }
    } resetter{map.Integer("Trigger")};
    Register(map.Node("Trigger"), resetter, &Resetter::OnChange);
    map.Integer("Trigger")->SetValue(1);
    EXPECT_EQ(map.Integer("Trigger")->GetValue(), 0);
    EXPECT_EQ(resetter.calls, 1);
    // A callback that always writes again is not re-entered by its own write.
    struct Writer {
        CIntegerPtr other;
        int calls = 0;
        // Writes a new value on each call, so unlike Resetter it has no condition of its own that
        // would end a loop.
        void OnChange(INode*) { other->SetValue(++calls); }
    } writer{map.Integer("Other")};
    Register(map.Node("Other"), writer, &Writer::OnChange);
    map.Integer("Other")->SetValue(100);
    EXPECT_EQ(writer.calls, 1);
}

TEST_F(Callbacks, DeregisterByHandleStopsThemAndHandlesAreUnique) {
    CallbackHandleType a = Register(map.Node("Other"), recorder, &Recorder::OnChange);
    CallbackHandleType b = Register(map.Node("Other"), recorder, &Recorder::OnChange);
    // Handle 0 is what a failed registration returns, as the null node at the end shows.
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_TRUE(Deregister(a));
    EXPECT_FALSE(Deregister(a));
    // b belongs to Other, so Width refuses it and b stays registered; the next write still fires
    // it once.
    EXPECT_FALSE(map.Node("Width")->DeregisterCallback(b));
    map.Integer("Other")->SetValue(1);
    EXPECT_EQ(recorder.names.size(), 1u);
    EXPECT_TRUE(map.Node("Other")->DeregisterCallback(b));
    map.Integer("Other")->SetValue(2);
    EXPECT_EQ(recorder.names.size(), 1u);
    EXPECT_EQ(Register(nullptr, recorder, &Recorder::OnChange), 0u);
}

TEST_F(Callbacks, ConcurrentWritersAndReadersStayConsistent) {
    // Every access holds the map lock, so a reader sees a value some writer wrote.
    std::atomic<bool> bad{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) map.Integer("Width")->SetValue(2 * i);
    });
    std::thread reader([&] {
        for (int i = 0; i < 2000; ++i)
            if (map.Integer("Payload")->GetValue() % 4 != 0) bad = true;
    });
    writer.join();
    reader.join();
    EXPECT_FALSE(bad);
    EXPECT_EQ(map.Integer("Payload")->GetValue(), 2 * 2 * 1999);
}

TEST_F(Callbacks, ACallbackMayDeregisterItself) {
    struct OneShot {
        CallbackHandleType handle = 0;
        int calls = 0;
        void OnChange(INode*) {
            ++calls;
            // Removes the callback while it is running, so the engine must cope with its callbacks
            // changing during notification.
            EXPECT_TRUE(Deregister(handle));
            EXPECT_FALSE(Deregister(handle));
        }
    } once;
    once.handle = Register(map.Node("Other"), once, &OneShot::OnChange);
    map.Integer("Other")->SetValue(1);
    map.Integer("Other")->SetValue(2);
    EXPECT_EQ(once.calls, 1);
}

int g_functionCalls = 0;
void CountCall(INode*) { ++g_functionCalls; }

TEST_F(Callbacks, FreeFunctionAndHandlesOfDestroyedMapsAreGone) {
    CallbackHandleType h = 0;
    {
        // The inner scope destroys this map before Deregister(h) runs, so the handle must be
        // refused rather than lead to a node that is gone.
        CInlineNodeMap other(kNodes);
        h = Register(other.Node("Other"), &CountCall);
        other.Integer("Other")->SetValue(3);
    }
    EXPECT_EQ(g_functionCalls, 1);
    EXPECT_FALSE(Deregister(h));
}

} // namespace
