// Hostile datagrams over a real socket to a served camera: truncated, oversized, misaligned and
// out-of-range commands get a well-formed error acknowledge or nothing, and the camera goes on
// answering. Every wait is bounded.
#include <poll.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <gige/description.h>
#include <gige/discovery.h>
#include <gige/featurewindow.h>
#include <gige/gvcp.h>
#include <gige/udpsocket.h>

#include <gige/words.h>

#include "servedcameras.h"

namespace {

using namespace KelvoGige;
using GigeIntegration::kFirstAddress;

constexpr int kReplyWaitMs = 300;

std::vector<uint8_t> Command(uint8_t flags, uint16_t command, std::vector<uint32_t> words, uint16_t id) {
    return VovEdoTest::Datagram(flags, command, VovEdoTest::Words(words), id);
}

struct SHostile {
    std::string name;
    std::vector<uint8_t> datagram;
    bool answered;
    uint16_t status;
};

std::vector<SHostile> Cases() {
    std::vector<uint8_t> lengthBeyond = Command(1, kReadRegCmd, {0x934}, 11);
    Put16(&lengthBeyond[4], 400);
    std::vector<uint8_t> wrongKey = Command(1, kReadRegCmd, {0x934}, 12);
    wrongKey[0] = 0x24;
    std::vector<uint8_t> oversized = Command(1, kWriteMemCmd, std::vector<uint32_t>(200, 0x10000000), 13);
    std::vector<uint8_t> huge(60000, 0x42);
    huge[1] = kFlagAckRequired;
    const uint32_t window = CFeatureWindow::kBase;
    return {
        {"HalfAHeader", {0x42, 0x01, 0x00, 0x80}, false, 0},
        {"WrongKey", wrongKey, false, 0},
        {"LengthBeyondTheDatagram", lengthBeyond, true, kInvalidParameter},
        {"TruncatedReadMem", {0x42, 0x01, 0x00, 0x84, 0x00, 0x08, 0x00, 0x0E, 0x00, 0x00, 0x02}, true,
         kInvalidParameter},
        {"Oversized", oversized, true, kInvalidParameter},
        {"Huge", huge, true, kInvalidParameter},
        {"ReadRegUnaligned", Command(1, kReadRegCmd, {0x0A02}, 14), true, kBadAlignment},
        {"ReadMemUnalignedCount", Command(1, kReadMemCmd, {0x200, 6}, 15), true, kBadAlignment},
        {"ReadMemUnalignedAddress", Command(1, kReadMemCmd, {0x201, 8}, 16), true, kBadAlignment},
        {"ReadMemTooLong", Command(1, kReadMemCmd, {0x200, 516}, 17), true, kInvalidParameter},
        {"ReadMemTopOfMemory", Command(1, kReadMemCmd, {0xFFFFFF00, 512}, 18), true, kInvalidAddress},
        {"ReadRegUnknown", Command(1, kReadRegCmd, {0x0B00}, 19), true, kInvalidAddress},
        {"ReadBeyondTheLastFeature", Command(1, kReadMemCmd, {window + 0x0FFF0000, 8}, 20), true, kInvalidAddress},
        {"ReadBetweenFields", Command(1, kReadMemCmd, {window + 0x700, 4}, 21), true, kInvalidAddress},
        {"ReadPastTheDescription", Command(1, kReadMemCmd, {kDescriptionAddress + 0x00E00000, 4}, 22), true,
         kInvalidAddress},
        {"WriteWithoutControl", Command(1, kWriteRegCmd, {0x0D18, 0x7F000001}, 23), true, kAccessDenied},
        {"WriteFeatureWithoutControl", Command(1, kWriteMemCmd, {window, 0, 5}, 24), true, kAccessDenied},
        {"UnknownCommand", Command(1, 0x0666, {1}, 25), true, kNotImplemented},
        {"Action", Command(1, kActionCmd, {1, 2, 3}, 26), true, kNotImplemented},
        {"ResendOfNothing", Command(0, kPacketResendCmd, {0x0000ABCD, 0, 0xFFFFFF}, 27), false, 0},
    };
}

// The same hostile writes from a client that holds control.
std::vector<SHostile> ControlledCases() {
    const uint32_t window = CFeatureWindow::kBase;
    return {
        {"WriteTheDescription", Command(1, kWriteMemCmd, {kDescriptionAddress, 0x41414141}, 40), true,
         kWriteProtect},
        {"WriteReadOnlyRegister", Command(1, kWriteRegCmd, {0x0934, 0}, 41), true, kWriteProtect},
        {"WriteUnknownRegister", Command(1, kWriteRegCmd, {0x0B00, 0}, 42), true, kInvalidAddress},
        {"DestinationOffLoopback", Command(1, kWriteRegCmd, {0x0D18, 0x08080808}, 43), true,
         kInvalidParameter},
        {"DestinationLoopbackBroadcast", Command(1, kWriteRegCmd, {0x0D18, 0x7FFFFFFF}, 47), true,
         kInvalidParameter},
        {"WriteHalfAValue", Command(1, kWriteMemCmd, {window, 7}, 44), true, kInvalidParameter},
        {"WriteAMinimum", Command(1, kWriteMemCmd, {window + CFeatureWindow::kMinOffset, 0, 1}, 45), true,
         kWriteProtect},
        {"WriteFarOutside", Command(1, kWriteMemCmd, {0x7FFFFFF0, 1}, 46), true, kInvalidAddress},
    };
}

class Hostile : public GigeIntegration::ServedCameras {
protected:
    void SetUp() override {
        ServedCameras::SetUp();
        Serve(1);
    }
    // The reply to one datagram, or empty when none came within the wait.
    std::vector<uint8_t> Exchange(const std::vector<uint8_t>& datagram) {
        client.SendTo({kFirstAddress, kGvcpPort}, datagram);
        pollfd fd{client.Fd(), POLLIN, 0};
        if (::poll(&fd, 1, kReplyWaitMs) <= 0)
            return {};
        std::vector<uint8_t> reply(2048);
        SPeer from;
        const long size = client.Receive(reply, from);
        reply.resize(size < 0 ? 0 : std::min<size_t>(static_cast<size_t>(size), reply.size()));
        EXPECT_EQ(from.address, kFirstAddress) << "replies come from the camera's own address";
        return reply;
    }
    void Check(const SHostile& c) {
        const std::vector<uint8_t> reply = Exchange(c.datagram);
        if (!c.answered) {
            EXPECT_TRUE(reply.empty()) << "got " << reply.size() << " bytes";
            return;
        }
        ASSERT_GE(reply.size(), 8u);
        EXPECT_EQ(Get16(&reply[0]), c.status);
        EXPECT_EQ(Get16(&reply[2]), AckCode(Get16(&c.datagram[2])));
        EXPECT_EQ(Get16(&reply[4]), reply.size() - 8);
        EXPECT_EQ(Get16(&reply[6]), Get16(&c.datagram[6]));
    }
    // The camera still answers a plain read.
    void ExpectAlive() {
        const std::vector<uint8_t> reply = Exchange(Command(1, kReadRegCmd, {0x0904}, 99));
        ASSERT_EQ(reply.size(), 12u);
        EXPECT_EQ(Get16(&reply[0]), kSuccess);
        EXPECT_EQ(Get32(&reply[8]), 1u);
    }

    CUdpSocket client{0x7F000001, 0};
};

class HostileDatagrams : public Hostile, public ::testing::WithParamInterface<SHostile> {};

TEST_P(HostileDatagrams, GetAWellFormedErrorOrNothing) {
    Check(GetParam());
    ExpectAlive();
}

INSTANTIATE_TEST_SUITE_P(Commands, HostileDatagrams, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<SHostile>& info) { return info.param.name; });

class HostileControlled : public Hostile, public ::testing::WithParamInterface<SHostile> {};

TEST_P(HostileControlled, GetAWellFormedErrorOrNothing) {
    ASSERT_EQ(Get16(Exchange(Command(1, kWriteRegCmd, {0x0A00, 2}, 1)).data()), kSuccess);
    Check(GetParam());
    ExpectAlive();
}

INSTANTIATE_TEST_SUITE_P(Commands, HostileControlled, ::testing::ValuesIn(ControlledCases()),
                         [](const ::testing::TestParamInfo<SHostile>& info) { return info.param.name; });

// A camera served outside 127/8 streams to any unicast address it is told, and to no broadcast one.
struct SDestination {
    std::string name;
    uint32_t address;
    bool accepted;
};

class Destinations : public GigeIntegration::ServedCameras,
                     public ::testing::WithParamInterface<SDestination> {
protected:
    static constexpr uint32_t kCamera = 0x0AFE0001;  // 10.254.0.1/24 on lo (netns.sh)
};

TEST_P(Destinations, AreUnicastOnly) {
    KelvoGige::SServeAddress where;
    where.address = kCamera;
    where.anyPeer = true;
    try {
        Serve(1, where);
    } catch (const std::runtime_error& e) {
        GTEST_SKIP() << e.what();
    }
    CUdpSocket client(0x7F000001, 0);
    const auto status = [&](uint32_t register_, uint32_t value, uint16_t id) -> uint32_t {
        client.SendTo({kCamera, kGvcpPort}, Command(1, kWriteRegCmd, {register_, value}, id));
        pollfd fd{client.Fd(), POLLIN, 0};
        std::vector<uint8_t> reply(64);
        SPeer from;
        if (::poll(&fd, 1, kReplyWaitMs) <= 0 || client.Receive(reply, from) < 8) return 0xFFFFFFFF;
        return Get16(&reply[0]);
    };
    ASSERT_EQ(status(0x0A00, 2, 1), kSuccess);
    const SDestination& d = GetParam();
    EXPECT_EQ(status(0x0D18, d.address, 2), d.accepted ? kSuccess : kInvalidParameter)
        << AddressText(d.address);
}

INSTANTIATE_TEST_SUITE_P(OutsideLoopback, Destinations,
                         ::testing::Values(SDestination{"HostOfTheSubnet", 0x0AFE0009, true},
                                           SDestination{"Loopback", 0x7F000001, true},
                                           SDestination{"SubnetBroadcast", 0x0AFE00FF, false},
                                           SDestination{"SubnetNetwork", 0x0AFE0000, false},
                                           SDestination{"LoopbackBroadcast", 0x7FFFFFFF, false},
                                           SDestination{"LoopbackNetwork", 0x7F000000, false},
                                           SDestination{"LimitedBroadcast", 0xFFFFFFFF, false},
                                           SDestination{"Multicast", 0xEF010101, false},
                                           SDestination{"Reserved", 0xF0000001, false},
                                           SDestination{"ThisNetwork", 0x00000001, false}),
                         [](const ::testing::TestParamInfo<SDestination>& info) { return info.param.name; });

TEST_F(Hostile, SendersOutsideLoopbackGetNoAnswer) {
    // netns.sh puts 10.255.0.1 on lo; the packets still never leave the namespace.
    std::unique_ptr<CUdpSocket> outsider;
    try {
        outsider = std::make_unique<CUdpSocket>(0x0AFF0001, 0);
    } catch (const std::runtime_error& e) {
        GTEST_SKIP() << e.what();
    }
    const std::vector<uint8_t> discovery = Command(1, kDiscoveryCmd, {}, 0xFFFF);
    const std::vector<uint8_t> take = Command(1, kWriteRegCmd, {0x0A00, 2}, 5);
    for (const auto* datagram : {&discovery, &take})
        outsider->SendTo({kFirstAddress, kGvcpPort}, *datagram);
    pollfd fd{outsider->Fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&fd, 1, kReplyWaitMs), 0) << "a sender outside 127/8 got an answer";
    // Its attempt to take control changed nothing: a loopback client still gets it.
    EXPECT_EQ(Get16(Exchange(Command(1, kWriteRegCmd, {0x0A00, 2}, 6)).data()), kSuccess);
}

TEST_F(Hostile, BroadcastDiscoveryIsAnsweredFromTheCamerasAddressToLoopbackSendersOnly) {
    CDiscoveryListener listener({&Camera(0)}, false);
    if (!listener.Problems().empty())
        GTEST_SKIP() << listener.Problems().front();
    listener.Start();
    CUdpSocket broadcaster(0x7F000001, 0, true);
    broadcaster.SendTo({0x7FFFFFFF, kGvcpPort}, Command(1, kDiscoveryCmd, {}, 0xFFFF));
    pollfd fd{broadcaster.Fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&fd, 1, 2000), 1) << "no answer to a broadcast discovery";
    std::vector<uint8_t> reply(2048);
    SPeer from;
    const long size = broadcaster.Receive(reply, from);
    ASSERT_EQ(size, 8 + 0xF8);
    EXPECT_EQ(from.address, kFirstAddress);
    EXPECT_EQ(Get32(&reply[8 + 0x24]), kFirstAddress);

    std::unique_ptr<CUdpSocket> outsider;
    try {
        outsider = std::make_unique<CUdpSocket>(0x0AFF0001, 0, true);
    } catch (const std::runtime_error& e) {
        GTEST_SKIP() << e.what();
    }
    outsider->SendTo({0x7FFFFFFF, kGvcpPort}, Command(1, kDiscoveryCmd, {}, 0xFFFF));
    outsider->SendTo({0xFFFFFFFF, kGvcpPort}, Command(1, kDiscoveryCmd, {}, 0xFFFF));
    pollfd outside{outsider->Fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&outside, 1, kReplyWaitMs), 0) << "a sender outside 127/8 was answered";
}

TEST_F(Hostile, RandomDatagramsLeaveTheCameraAnswering) {
    std::mt19937 random(12);
    for (int i = 0; i < 2000; ++i) {
        std::vector<uint8_t> datagram(random() % 700);
        for (uint8_t& byte : datagram)
            byte = static_cast<uint8_t>(random());
        if (datagram.size() > 4 && random() % 2 == 0) {
            datagram[0] = kGvcpKey;
            datagram[1] = 1;
            const uint16_t commands[] = {kReadRegCmd, kWriteRegCmd, kReadMemCmd, kWriteMemCmd, kPacketResendCmd};
            Put16(&datagram[2], commands[random() % 5]);
        }
        client.SendTo({kFirstAddress, kGvcpPort}, datagram);
    }
    // Drain what came back, then ask once more.
    std::vector<uint8_t> reply(2048);
    SPeer from;
    pollfd fd{client.Fd(), POLLIN, 0};
    while (::poll(&fd, 1, kReplyWaitMs) > 0 && client.Receive(reply, from) >= 0) {
    }
    ExpectAlive();
}

} // namespace
