// The stream channel of a served camera, seen from a plain UDP socket: a resend request gets the
// very packets that were sent, also a dozen blocks later, a block that is gone gets one
// "unavailable" packet and one far behind nothing, and a packet
// lost from the block being sent comes again before that block ends. Every wait is bounded.
#include <poll.h>
#include <sys/socket.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include <gige/gvcp.h>
#include <gige/gvsp.h>
#include <gige/streamchannel.h>
#include <gige/udpsocket.h>
#include <kelvo/list.h>

#include "emulation.h"

namespace {

using namespace KelvoGige;

constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint32_t kPacketSize = 1500;
constexpr auto kPatience = std::chrono::seconds(10); // bounds a broken stream; never a measured time

struct SPacket {
    uint16_t status = 0;
    uint16_t blockId = 0;
    uint8_t format = 0;
    uint32_t id = 0;
    std::vector<uint8_t> bytes;
};

class StreamChannel : public DeviceIntegration::Emulation {
protected:
    void SetUp() override {
        Emulation::SetUp();
        Kelvo::DeviceInfoList devices;
        ASSERT_GE(Factory().EnumerateDevices(devices), 1);
        m_device = Factory().CreateDevice(devices[0]);
        m_device->Open(Kelvo::Control);
        Node<GenApi::IEnumeration>(*m_device, "TestImageSelector")->FromString("Testimage2");
        Node<GenApi::IFloat>(*m_device, "ExposureTimeAbs")->SetValue(100.0);
        Node<GenApi::IEnumeration>(*m_device, "AcquisitionMode")->FromString("Continuous");
        Node<GenApi::IBoolean>(*m_device, "AcquisitionFrameRateEnable")->SetValue(false);
    }
    void TearDown() override {
        if (m_channel) {
            m_channel->End();
            m_channel.reset();
        }
        if (m_device) {
            Factory().DestroyDevice(m_device);
            m_device = nullptr;
        }
        Emulation::TearDown();
    }

    void Start(int64_t width, int64_t height) {
        // Room for a block or two, as a client makes (the system may allow less).
        const int size = 4 << 20;
        ::setsockopt(m_client.Fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        Node<GenApi::IInteger>(*m_device, "Width")->SetValue(width);
        Node<GenApi::IInteger>(*m_device, "Height")->SetValue(height);
        m_channel = std::make_unique<CStreamChannel>(*m_device, m_source, Clock::now());
        m_channel->SetDestination({kLoopback, m_client.LocalPort(), kPacketSize, 0});
        ASSERT_EQ(m_channel->Prepare(), kSuccess);
        Node<GenApi::ICommand>(*m_device, "AcquisitionStart")->Execute();
    }

    // The next packet, or false once the test has run for kPatience.
    bool Receive(SPacket& packet) {
        std::vector<uint8_t>& buffer = m_buffer;
        while (std::chrono::steady_clock::now() < m_deadline) {
            SPeer from;
            const long n = m_client.Receive(buffer, from);
            if (n < 0) {
                pollfd p{m_client.Fd(), POLLIN, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            if (n < static_cast<long>(kGvspHeaderSize))
                continue;
            packet.status = static_cast<uint16_t>(buffer[0] << 8 | buffer[1]);
            packet.blockId = static_cast<uint16_t>(buffer[2] << 8 | buffer[3]);
            packet.format = buffer[4];
            packet.id = static_cast<uint32_t>(buffer[5] << 16 | buffer[6] << 8 | buffer[7]);
            packet.bytes.assign(buffer.begin(), buffer.begin() + n);
            return true;
        }
        return false;
    }

    Kelvo::IKelvoDevice* m_device = nullptr;
    CUdpSocket m_source{kLoopback, 0};
    CUdpSocket m_client{kLoopback, 0};
    std::unique_ptr<CStreamChannel> m_channel;
    std::vector<uint8_t> m_buffer = std::vector<uint8_t>(65536);
    const std::chrono::steady_clock::time_point m_deadline = std::chrono::steady_clock::now() + kPatience;
};

TEST_F(StreamChannel, AResendGetsTheSamePacketsAlsoADozenBlocksLater) {
    Start(64, 64); // 4096 bytes: three payload packets
    std::map<uint32_t, std::vector<uint8_t>> first;
    SPacket packet;
    uint16_t block = 0;
    while (true) {
        ASSERT_TRUE(Receive(packet)) << "no whole block arrived";
        if (block == 0 && packet.id == 0)
            block = packet.blockId;
        if (block == 0 || packet.blockId != block)
            continue;
        first[packet.id] = packet.bytes;
        if (packet.format == kTrailerFormat)
            break;
    }
    ASSERT_EQ(first.size(), 5u) << "leader, three payload packets, trailer";
    // Each payload packet is a datagram of its own, the packet size less IP and UDP headers.
    EXPECT_EQ(first[1].size(), kPacketSize - 28);
    EXPECT_EQ(first[2].size(), kPacketSize - 28);
    EXPECT_EQ(first[3].size(), kGvspHeaderSize + 4096 - 2 * PayloadPerPacket(kPacketSize));

    // A client asks late, after many more blocks at a high frame rate.
    for (int trailers = 0; trailers < 12;) {
        ASSERT_TRUE(Receive(packet)) << "the acquisition stopped";
        if (packet.format == kTrailerFormat)
            ++trailers;
    }
    m_channel->Resend(block, 2, 4);
    std::map<uint32_t, std::vector<uint8_t>> again;
    while (again.size() < 3) {
        ASSERT_TRUE(Receive(packet)) << "the resent packets did not arrive";
        if (packet.blockId == block)
            again[packet.id] = packet.bytes;
    }
    for (uint32_t id = 2; id <= 4; ++id)
        EXPECT_EQ(again[id], first[id]) << "packet " << id;
}

TEST_F(StreamChannel, ABlockGoneGetsUnavailableAndOneFarBehindNoAnswer) {
    // Five blocks a second: a block is let go 100 ms after it was sent, long before the next.
    Node<GenApi::IBoolean>(*m_device, "AcquisitionFrameRateEnable")->SetValue(true);
    Node<GenApi::IFloat>(*m_device, "AcquisitionFrameRateAbs")->SetValue(5.0);
    Start(64, 64);
    SPacket packet;
    uint16_t block = 0;
    int leaders = 0;
    do {
        ASSERT_TRUE(Receive(packet));
        if (packet.id == 0) {
            ++leaders;
            if (block == 0)
                block = packet.blockId;
        }
    } while (leaders < 3);
    // Two more blocks have started since, 200 ms apart: the first is gone.
    m_channel->Resend(block, 1, 3);
    do {
        ASSERT_TRUE(Receive(packet)) << "no answer for a block that is gone";
    } while (packet.blockId != block);
    EXPECT_EQ(packet.status, kPacketUnavailable);
    EXPECT_EQ(packet.id, 1u);

    const auto farBehind = static_cast<uint16_t>(block - 100);
    m_channel->Resend(farBehind, 1, 3);
    // Bounded: up to the trailer of the first block that starts after the request.
    bool answered = false;
    uint16_t later = 0;
    do {
        ASSERT_TRUE(Receive(packet));
        answered = answered || packet.blockId == farBehind;
        if (packet.id == 0 && later == 0)
            later = packet.blockId;
    } while (later == 0 || packet.blockId != later || packet.format != kTrailerFormat);
    EXPECT_FALSE(answered) << "a block 100 behind was answered";
}

TEST_F(StreamChannel, APacketLostFromTheBlockBeingSentComesAgainBeforeItsTrailer) {
    // Hundreds of packets; an acquisition starts sending slowly, so the block takes a while.
    Start(1024, 1024);
    SPacket packet;
    uint16_t block = 0;
    std::vector<uint8_t> original;
    do {
        ASSERT_TRUE(Receive(packet));
        if (packet.id == 0)
            block = packet.blockId;
        if (block != 0 && packet.blockId == block && packet.id == 1)
            original = packet.bytes;
    } while (block == 0 || packet.blockId != block || packet.id < 10);
    m_channel->Resend(block, 1, 1);
    bool resent = false;
    while (true) {
        ASSERT_TRUE(Receive(packet)) << "the block never ended";
        // Its trailer ends it, or the next block if the trailer was lost here.
        if (packet.blockId != block)
            break;
        if (packet.id == 1) {
            resent = true;
            if (!original.empty()) {
                EXPECT_EQ(packet.bytes, original);
            }
        }
        if (packet.format == kTrailerFormat)
            break;
    }
    EXPECT_TRUE(resent) << "packet 1 came only after the block's trailer, or never";
}

TEST_F(StreamChannel, APacketSocketOnLoopbackSeesEveryPacketOnItsOwn) {
    // A capture, or a client receiving through a packet socket, must not get a block's packets
    // joined into one datagram.
    const int capture = ::socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_IP));
    if (capture < 0)
        GTEST_SKIP() << "no packet socket here (needs CAP_NET_RAW)";
    sockaddr_ll where{};
    where.sll_family = AF_PACKET;
    where.sll_protocol = htons(ETH_P_IP);
    where.sll_ifindex = static_cast<int>(::if_nametoindex("lo"));
    ASSERT_EQ(::bind(capture, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    Start(1024, 1024);
    size_t seen = 0;
    std::vector<uint8_t> ip(70000);
    while (seen < 500 && std::chrono::steady_clock::now() < m_deadline) {
        pollfd p{capture, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = ::recv(capture, ip.data(), ip.size(), 0);
        if (n < 28 || ip[9] != IPPROTO_UDP)
            continue;
        const size_t header = (ip[0] & 0x0F) * 4u;
        const auto source = static_cast<uint16_t>(ip[header] << 8 | ip[header + 1]);
        if (source != m_source.LocalPort())
            continue;
        ++seen;
        ASSERT_LE(static_cast<size_t>(n), kPacketSize) << "packets joined into one datagram";
    }
    ::close(capture);
    EXPECT_EQ(seen, 500u);
}

} // namespace
