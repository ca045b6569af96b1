// The control side of a served camera: bootstrap registers, their error statuses, control privilege
// and its heartbeat, repeated requests, and what reaches the backend.
#include <gige/gvcpdevice.h>
#include <gige/memorybackend.h>

#include <chrono>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <gige/words.h>

namespace {

using namespace KelvoGige;
using VovEdoTest::Words;
namespace B = Bootstrap;
using VovEdoTest::CMemoryBackend;

constexpr SPeer kClient{0x7F000001, 50000};
constexpr SPeer kOther{0x7F000001, 50001};

class Device : public ::testing::Test {
protected:
    Device() : device(Identity(), backend) {}

    static SDeviceIdentity Identity() {
        SDeviceIdentity identity;
        identity.mac = 0x02004B564F01ull;
        identity.address = 0x7F000101;
        identity.manufacturer = "Dravik";
        identity.model = "VovEdo";
        identity.version = "5.1.0.12681";
        identity.manufacturerInfo = "none";
        identity.serial = "0815-0000";
        identity.firstUrl = "Local:vovedo.xml;100000;1234";
        return identity;
    }

    std::vector<uint8_t> Send(uint16_t command, const std::vector<uint8_t>& payload, const SPeer& from = kClient,
                              uint16_t id = 0) {
        const std::vector<uint8_t> datagram =
            VovEdoTest::Datagram(kFlagAckRequired, command, payload, id != 0 ? id : ++nextId);
        return device.Handle(datagram, from, now);
    }
    // The status of an acknowledge, after checking that it answers the command.
    static uint16_t Status(const std::vector<uint8_t>& ack, uint16_t command) {
        EXPECT_GE(ack.size(), 8u);
        if (ack.size() < 8)
            return 0xFFFF;
        EXPECT_EQ(Get16(&ack[2]), command + 1);
        EXPECT_EQ(Get16(&ack[4]), ack.size() - 8);
        return Get16(&ack[0]);
    }
    uint16_t WriteReg(uint32_t address, uint32_t value, const SPeer& from = kClient) {
        return Status(Send(kWriteRegCmd, Words({address, value}), from), kWriteRegCmd);
    }
    uint16_t ReadReg(uint32_t address, uint32_t& value, const SPeer& from = kClient) {
        const std::vector<uint8_t> ack = Send(kReadRegCmd, Words({address}), from);
        const uint16_t status = Status(ack, kReadRegCmd);
        if (status == kSuccess && ack.size() == 12)
            value = Get32(&ack[8]);
        return status;
    }
    uint32_t Read(uint32_t address, const SPeer& from = kClient) {
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(ReadReg(address, value, from), kSuccess) << std::hex << address;
        return value;
    }
    std::string ReadText(uint32_t address, uint16_t count) {
        const std::vector<uint8_t> ack = Send(kReadMemCmd, Words({address, count}));
        EXPECT_EQ(Status(ack, kReadMemCmd), kSuccess);
        return std::string(reinterpret_cast<const char*>(ack.data() + 12));
    }

    CMemoryBackend backend;
    CGvcpDevice device;
    Clock::time_point now = Clock::now();
    uint16_t nextId = 0;
};

TEST_F(Device, DiscoveryCarriesTheIdentity) {
    const std::vector<uint8_t> ack = Send(kDiscoveryCmd, {}, kClient, 0xFFFF);
    ASSERT_EQ(Status(ack, kDiscoveryCmd), kSuccess);
    ASSERT_EQ(ack.size(), 8u + 0xF8);
    EXPECT_EQ(Get16(&ack[6]), 0xFFFF);
    const uint8_t* block = ack.data() + 8;
    EXPECT_EQ(Get32(block + B::kCurrentIp), 0x7F000101u);
    EXPECT_EQ(Get32(block + B::kMacHigh), 0x0200u);
    EXPECT_EQ(Get32(block + B::kMacLow), 0x4B564F01u);
    EXPECT_STREQ(reinterpret_cast<const char*>(block + B::kManufacturerName), "Dravik");
    EXPECT_STREQ(reinterpret_cast<const char*>(block + B::kSerialNumber), "0815-0000");
    EXPECT_STREQ(reinterpret_cast<const char*>(block + B::kUserName), "cam");
}

TEST_F(Device, BootstrapReadsAsClientsExpect) {
    EXPECT_EQ(Read(B::kStreamChannelCount), 1u);
    EXPECT_EQ(Read(B::kGvcpCapability) & 0x6u, 0x6u); // PACKETRESEND and WRITEMEM
    EXPECT_EQ(Read(B::kTickFrequencyLow), 1000000000u);
    EXPECT_EQ(Read(B::kHeartbeatTimeout), 3000u);
    EXPECT_EQ(Read(B::kStreamPacketSize) & 0xFFFF, 1500u);
    EXPECT_EQ(Read(B::kStreamSourcePort), 40000u);
    EXPECT_EQ(ReadText(B::kFirstUrl, 512), "Local:vovedo.xml;100000;1234");
    EXPECT_EQ(ReadText(B::kModelName, 32), "VovEdo");
}

struct SErrorCase {
    std::string name;
    uint16_t command;
    std::vector<uint8_t> payload;
    uint16_t status;
};

class Errors : public Device, public ::testing::WithParamInterface<SErrorCase> {};

TEST_P(Errors, AreAcknowledgedWithTheirStatus) {
    ASSERT_EQ(WriteReg(B::kControlPrivilege, B::kPrivilegeControl), kSuccess);
    const SErrorCase& c = GetParam();
    EXPECT_EQ(Status(Send(c.command, c.payload), c.command), c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, Errors,
    ::testing::Values(
        SErrorCase{"ReadUnknownRegister", kReadRegCmd, Words({0x0B00}), kInvalidAddress},
        SErrorCase{"ReadUnalignedRegister", kReadRegCmd, Words({0x0A02}), kBadAlignment},
        SErrorCase{"ReadAboveEverything", kReadRegCmd, Words({0xFFFFFFFC}), kInvalidAddress},
        SErrorCase{"ReadMemAcrossTheBlockEnd", kReadMemCmd, Words({0xFFF0, 32}), kInvalidAddress},
        SErrorCase{"ReadMemPastTheTopOfMemory", kReadMemCmd, Words({0xFFFFFF00, 512}), kInvalidAddress},
        SErrorCase{"WriteReadOnlyRegister", kWriteRegCmd, Words({B::kGvcpCapability, 0}), kWriteProtect},
        SErrorCase{"WriteReadOnlyText", kWriteMemCmd, Words({B::kManufacturerName, 0x41414141}), kWriteProtect},
        SErrorCase{"WriteUnknownRegister", kWriteRegCmd, Words({0x0B00, 1}), kInvalidAddress},
        SErrorCase{"WriteUnalignedRegister", kWriteRegCmd, Words({0x0D01, 1}), kBadAlignment},
        SErrorCase{"WriteReadOnlyBackend", kWriteMemCmd, Words({CMemoryBackend::kReadOnly, 1}), kWriteProtect},
        SErrorCase{"WriteUnmappedBackend", kWriteMemCmd, Words({0x20000000, 1}), kInvalidAddress},
        SErrorCase{"HeartbeatTooShort", kWriteRegCmd, Words({B::kHeartbeatTimeout, 10}), kInvalidParameter},
        SErrorCase{"DestinationOffLoopback", kWriteRegCmd, Words({B::kStreamDestination, 0xC0A80001}),
                   kInvalidParameter},
        SErrorCase{"DestinationBroadcast", kWriteRegCmd, Words({B::kStreamDestination, 0xFFFFFFFF}),
                   kInvalidParameter},
        SErrorCase{"SecondInterface", kWriteRegCmd, Words({B::kStreamPort, 0x00010000 | 5000}), kInvalidParameter},
        SErrorCase{"UnknownCommand", 0x0666, {}, kNotImplemented}),
    [](const ::testing::TestParamInfo<SErrorCase>& info) { return info.param.name; });

TEST_F(Device, WritesNeedControlAndReadsDoNot) {
    EXPECT_EQ(WriteReg(B::kStreamDestination, 0x7F000001), kAccessDenied);
    EXPECT_EQ(Status(Send(kWriteMemCmd, Words({CMemoryBackend::kWindow, 7})), kWriteMemCmd), kAccessDenied);
    EXPECT_EQ(backend.writes, 0);
    EXPECT_EQ(Read(B::kStreamChannelCount), 1u);
    ASSERT_EQ(WriteReg(B::kControlPrivilege, B::kPrivilegeControl), kSuccess);
    EXPECT_EQ(WriteReg(B::kStreamDestination, 0x7F000001), kSuccess);
    EXPECT_EQ(device.Destination().address, 0x7F000001u);
    EXPECT_EQ(backend.destination.address, 0x7F000001u);
}

TEST_F(Device, ControlIsRefusedToASecondClientUntilReleased) {
    ASSERT_EQ(WriteReg(B::kControlPrivilege, B::kPrivilegeControl), kSuccess);
    EXPECT_EQ(Read(B::kControlPrivilege), B::kPrivilegeControl);
    EXPECT_EQ(WriteReg(B::kControlPrivilege, B::kPrivilegeControl, kOther), kAccessDenied);
    EXPECT_EQ(Read(B::kControlPrivilege, kOther), 0u);
    EXPECT_EQ(WriteReg(B::kStreamPort, 5000, kOther), kAccessDenied);
    EXPECT_EQ(Read(B::kPrimaryPort, kOther), kClient.port);
    ASSERT_EQ(WriteReg(B::kControlPrivilege, 0), kSuccess);
    EXPECT_EQ(backend.released, 1);
    EXPECT_EQ(WriteReg(B::kControlPrivilege, B::kPrivilegeControl, kOther), kSuccess);
}

TEST_F(Device, ExclusiveControlAlsoRefusesReads) {
    ASSERT_EQ(WriteReg(B::kControlPrivilege, B::kPrivilegeControl | B::kPrivilegeExclusive), kSuccess);
    uint32_t value = 0;
    EXPECT_EQ(ReadReg(B::kStreamChannelCount, value, kOther), kAccessDenied);
    EXPECT_EQ(Status(Send(kDiscoveryCmd, {}, kOther), kDiscoveryCmd), kSuccess);
}

TEST_F(Device, ControlLapsesWithoutHeartbeatAndNotWithIt) {
    ASSERT_EQ(WriteReg(B::kStreamDestination, 0x7F000001), kAccessDenied);
    ASSERT_EQ(WriteReg(B::kControlPrivilege, B::kPrivilegeControl), kSuccess);
    ASSERT_EQ(WriteReg(B::kStreamPort, 5000), kSuccess);
    // Reads every second keep it, as a client's heartbeat does.
    for (int i = 0; i < 5; ++i) {
        now += std::chrono::seconds(1);
        EXPECT_EQ(Read(B::kControlPrivilege), B::kPrivilegeControl);
    }
    EXPECT_FALSE(device.CheckHeartbeat(now + std::chrono::milliseconds(2999)));
    now += std::chrono::milliseconds(3001);
    EXPECT_EQ(WriteReg(B::kControlPrivilege, B::kPrivilegeControl, kOther), kSuccess);
    EXPECT_EQ(backend.released, 1);
    EXPECT_EQ(backend.destination.port, 0) << "a lapsed control closes the stream channel";
    EXPECT_EQ(Read(B::kControlPrivilege), 0u) << "the first client learns it lost control";
}

TEST_F(Device, AHeartbeatThatWaitedWhileTheDeviceWasBusyStillCounts) {
    ASSERT_EQ(WriteReg(B::kControlPrivilege, B::kPrivilegeControl), kSuccess);
    // The controller's read sat in the socket past the timeout while the device was busy.
    now += std::chrono::milliseconds(3500);
    EXPECT_EQ(Read(B::kControlPrivilege), B::kPrivilegeControl);
    EXPECT_EQ(backend.released, 0);
    EXPECT_EQ(WriteReg(B::kControlPrivilege, B::kPrivilegeControl, kOther), kAccessDenied);
}

TEST_F(Device, TheHeartbeatTimeoutIsTheClientsToSet) {
    ASSERT_EQ(WriteReg(B::kControlPrivilege, B::kPrivilegeControl), kSuccess);
    ASSERT_EQ(WriteReg(B::kHeartbeatTimeout, 1000), kSuccess);
    EXPECT_TRUE(device.CheckHeartbeat(now + std::chrono::milliseconds(1001)));
    EXPECT_FALSE(device.Controller().has_value());
}

TEST_F(Device, ARepeatedWriteIsDoneOnceAndAcknowledgedAgain) {
    ASSERT_EQ(WriteReg(B::kControlPrivilege, B::kPrivilegeControl), kSuccess);
    ASSERT_EQ(WriteReg(B::kHeartbeatTimeout, 60000), kSuccess);
    const std::vector<uint8_t> payload = Words({CMemoryBackend::kWindow, 7});
    const std::vector<uint8_t> first = Send(kWriteMemCmd, payload, kClient, 4242);
    const std::vector<uint8_t> again = Send(kWriteMemCmd, payload, kClient, 4242);
    EXPECT_EQ(first, again);
    EXPECT_EQ(backend.writes, 1);
    // The same id from another client, or later with other bytes, is a request of its own.
    Send(kWriteMemCmd, Words({CMemoryBackend::kWindow, 8}), kClient, 4242);
    EXPECT_EQ(backend.writes, 2);
    now += std::chrono::seconds(10);
    Send(kWriteMemCmd, Words({CMemoryBackend::kWindow, 8}), kClient, 4242);
    EXPECT_EQ(backend.writes, 3);
}

TEST_F(Device, StreamChannelRegistersReachTheBackend) {
    ASSERT_EQ(WriteReg(B::kControlPrivilege, B::kPrivilegeControl), kSuccess);
    ASSERT_EQ(WriteReg(B::kStreamPort, 0x80000000u | 5000), kSuccess);
    ASSERT_EQ(WriteReg(B::kStreamPacketSize, B::kPacketSizeFireTest | 9001), kSuccess);
    ASSERT_EQ(WriteReg(B::kStreamPacketDelay, 250), kSuccess);
    EXPECT_EQ(backend.destination.port, 5000);
    EXPECT_EQ(backend.destination.packetSize, 9000u) << "rounded down to whole words";
    EXPECT_EQ(backend.destination.packetDelayTicks, 250u);
    EXPECT_EQ(backend.testPackets, 1);
    ASSERT_EQ(WriteReg(B::kStreamPacketSize, 0xFFFF), kSuccess);
    EXPECT_EQ(Read(B::kStreamPacketSize) & 0xFFFF, kMaxPacketSize);
    ASSERT_EQ(WriteReg(B::kStreamPacketSize, 8), kSuccess);
    EXPECT_EQ(Read(B::kStreamPacketSize) & 0xFFFF, kMinPacketSize);
}

TEST_F(Device, TheUserNameIsWrittenThroughTheBackend) {
    ASSERT_EQ(WriteReg(B::kControlPrivilege, B::kPrivilegeControl), kSuccess);
    EXPECT_EQ(Status(Send(kWriteMemCmd, Words({B::kUserName, 0x4C656674, 0x00000000})), kWriteMemCmd), kSuccess);
    EXPECT_EQ(backend.userName, "Left");
    EXPECT_EQ(ReadText(B::kUserName, 16), "Left");
}

TEST_F(Device, ResendRequestsFromTheStreamsHostNeedNoControlAndGetNoAck) {
    ASSERT_EQ(WriteReg(B::kControlPrivilege, B::kPrivilegeControl), kSuccess);
    ASSERT_EQ(WriteReg(B::kStreamDestination, kOther.address), kSuccess);
    std::vector<uint8_t> datagram = {kGvcpKey, 0, 0, 0x40, 0, 12, 0, 9};
    const std::vector<uint8_t> payload = Words({0x00000123, 4, 6});
    datagram.insert(datagram.end(), payload.begin(), payload.end());
    EXPECT_TRUE(device.Handle(datagram, kOther, now).empty());
    ASSERT_EQ(backend.resends.size(), 1u);
    EXPECT_EQ(backend.resends[0].block, 0x123u);
    EXPECT_EQ(backend.resends[0].first, 4u);
    EXPECT_EQ(backend.resends[0].last, 6u);
}

TEST_F(Device, ADeferredWriteIsAcknowledgedWhenDoneWhileOtherCommandsAreAnswered) {
    ASSERT_EQ(WriteReg(B::kControlPrivilege, B::kPrivilegeControl), kSuccess);
    const std::vector<uint8_t> payload = Words({CMemoryBackend::kDeferredWindow, 0, 1});
    EXPECT_TRUE(Send(kWriteMemCmd, payload, kClient, 500).empty()) << "acknowledged before it was done";
    EXPECT_EQ(Read(B::kStreamChannelCount, kOther), 1u);
    // The client asks again: told it is under way, not done twice.
    const std::vector<uint8_t> pending = Send(kWriteMemCmd, payload, kClient, 500);
    ASSERT_EQ(pending.size(), 12u);
    EXPECT_EQ(Get16(&pending[2]), kPendingAckCode);
    EXPECT_EQ(Get16(&pending[6]), 500);
    EXPECT_GT(Get32(&pending[8]), 0u) << "a time to wait";
    EXPECT_EQ(backend.deferred, 1);

    const std::optional<CGvcpDevice::SReply> done = device.Complete(kSuccess, now);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->to, kClient);
    EXPECT_EQ(Status(done->ack, kWriteMemCmd), kSuccess);
    EXPECT_EQ(Get16(&done->ack[6]), 500);
    EXPECT_EQ(Get16(&done->ack[10]), 8) << "the bytes written";
    // Asked again once done: the same acknowledge, still done once.
    EXPECT_EQ(Send(kWriteMemCmd, payload, kClient, 500), done->ack);
    EXPECT_EQ(backend.deferred, 1);
    EXPECT_FALSE(device.Complete(kSuccess, now));
}

TEST_F(Device, AControllerWaitingForADeferredWriteKeepsControl) {
    ASSERT_EQ(WriteReg(B::kControlPrivilege, B::kPrivilegeControl), kSuccess);
    Send(kWriteMemCmd, Words({CMemoryBackend::kDeferredWindow, 0, 1}));
    // The device takes its time; the client, waiting for it, sends nothing else.
    now += std::chrono::seconds(10);
    EXPECT_FALSE(device.CheckHeartbeat(now));
    EXPECT_EQ(WriteReg(B::kControlPrivilege, B::kPrivilegeControl, kOther), kAccessDenied);
    ASSERT_TRUE(device.Complete(kBusy, now));
    // Its heartbeat counts from the acknowledge on.
    EXPECT_FALSE(device.CheckHeartbeat(now + std::chrono::milliseconds(2999)));
    EXPECT_TRUE(device.CheckHeartbeat(now + std::chrono::milliseconds(3001)));
}

TEST_F(Device, AHeartbeatReceivedBehindAnotherClientsDatagramStillCounts) {
    ASSERT_EQ(WriteReg(B::kControlPrivilege, B::kPrivilegeControl), kSuccess);
    // The device was busy; when it looks, another client's request waits before the controller's.
    now += std::chrono::milliseconds(3500);
    device.Heard(kClient, now);
    EXPECT_EQ(WriteReg(B::kControlPrivilege, B::kPrivilegeControl, kOther), kAccessDenied);
    EXPECT_EQ(Read(B::kControlPrivilege), B::kPrivilegeControl);
}

TEST_F(Device, PendingAcksGoOutUnaskedOnlyToClientsThatEnabledThem) {
    ASSERT_EQ(WriteReg(B::kControlPrivilege, B::kPrivilegeControl), kSuccess);
    ASSERT_EQ(WriteReg(B::kHeartbeatTimeout, 60000), kSuccess);
    Send(kWriteMemCmd, Words({CMemoryBackend::kDeferredWindow, 0, 1}), kClient, 600);
    EXPECT_TRUE(device.DuePendingAcks(now + std::chrono::seconds(1)).empty());
    ASSERT_TRUE(device.Complete(kSuccess, now));
    ASSERT_EQ(WriteReg(B::kGvcpConfiguration, B::kPendingAckEnable), kSuccess);
    Send(kWriteMemCmd, Words({CMemoryBackend::kDeferredWindow, 0, 2}), kClient, 601);
    EXPECT_TRUE(device.DuePendingAcks(now + kPendingAckAfter / 2).empty());
    const std::vector<CGvcpDevice::SReply> due = device.DuePendingAcks(now + kPendingAckAfter);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].to, kClient);
    EXPECT_EQ(Get16(&due[0].ack[2]), kPendingAckCode);
    EXPECT_EQ(Get16(&due[0].ack[6]), 601);
    EXPECT_TRUE(device.DuePendingAcks(now + kPendingAckAfter * 3 / 2).empty()) << "it was just told";
    EXPECT_EQ(device.DuePendingAcks(now + kPendingAckAfter * 2).size(), 1u);
}

TEST_F(Device, APacketDelayIsKeptWithinItsBound) {
    ASSERT_EQ(WriteReg(B::kControlPrivilege, B::kPrivilegeControl), kSuccess);
    ASSERT_EQ(WriteReg(B::kStreamPacketDelay, 0xFFFFFFFF), kSuccess);
    EXPECT_EQ(Read(B::kStreamPacketDelay), kMaxPacketDelayTicks);
    EXPECT_EQ(backend.destination.packetDelayTicks, kMaxPacketDelayTicks);
}

TEST_F(Device, ACommandWithoutTheAckFlagGetsNoAnswer) {
    std::vector<uint8_t> datagram = {kGvcpKey, 0, 0, 0x80, 0, 4, 0, 9, 0, 0, 9, 0x04};
    EXPECT_TRUE(device.Handle(datagram, kClient, now).empty());
}

} // namespace
