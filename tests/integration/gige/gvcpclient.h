#pragma once
// A GigE Vision client made of plain UDP sockets, for the suites that need what no outside client
// does on purpose: a request at a chosen moment, a resend request from anywhere, a stream counted
// packet by packet. Every wait is bounded.

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <genapi/genapi.h>
#include <gige/featurewindow.h>
#include <gige/gvcp.h>
#include <gige/gvsp.h>
#include <gige/udpsocket.h>
#include <gige/words.h>

namespace GigeIntegration {

using Clock = std::chrono::steady_clock;

struct SAck {
    uint16_t status = 0;
    std::vector<uint8_t> payload;
};

class CGvcpClient {
public:
    // A client on `address`, talking to the camera at `camera`:3956; `map` is the camera's node map,
    // whose features are found at the addresses the server gives them.
    CGvcpClient(uint32_t address, uint32_t camera, GenApi::INodeMap& map)
        : m_socket(address, 0), m_camera(camera), m_window(map, nullptr) {}

    const KelvoGige::CUdpSocket& Socket() const { return m_socket; }

    // Sends a command with the acknowledge flag and waits up to `patience` for its acknowledge;
    // nothing when none came. Acknowledges of earlier requests are skipped.
    std::optional<SAck> Request(uint16_t command, const std::vector<uint8_t>& payload,
                                std::chrono::milliseconds patience = std::chrono::milliseconds(2000)) {
        const uint16_t id = m_nextId++;
        m_socket.SendTo({m_camera, KelvoGige::kGvcpPort},
                        VovEdoTest::Datagram(KelvoGige::kFlagAckRequired, command, payload, id));
        const Clock::time_point deadline = Clock::now() + patience;
        std::vector<uint8_t> reply(2048);
        while (Clock::now() < deadline) {
            pollfd fd{m_socket.Fd(), POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (::poll(&fd, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
            KelvoGige::SPeer from;
            const long size = m_socket.Receive(reply, from);
            if (size < 8 || KelvoGige::Get16(&reply[6]) != id ||
                KelvoGige::Get16(&reply[2]) != KelvoGige::AckCode(command))
                continue;
            SAck ack;
            ack.status = KelvoGige::Get16(&reply[0]);
            ack.payload.assign(reply.begin() + 8, reply.begin() + size);
            return ack;
        }
        return std::nullopt;
    }

    // The status of a register write, or nothing when no acknowledge came.
    std::optional<uint16_t> WriteRegister(uint32_t address, uint32_t value) {
        const std::optional<SAck> ack = Request(KelvoGige::kWriteRegCmd, VovEdoTest::Words({address, value}));
        return ack ? std::optional<uint16_t>(ack->status) : std::nullopt;
    }
    std::optional<uint32_t> ReadRegister(
        uint32_t address, std::chrono::milliseconds patience = std::chrono::milliseconds(2000)) {
        const std::optional<SAck> ack =
            Request(KelvoGige::kReadRegCmd, VovEdoTest::Words({address}), patience);
        if (!ack || ack->status != KelvoGige::kSuccess || ack->payload.size() != 4) return std::nullopt;
        return KelvoGige::Get32(ack->payload.data());
    }
    bool TakeControl() { return WriteRegister(0x0A00, 2) == KelvoGige::kSuccess; }

    // Writes a feature's value field: a number in 8 bytes, a text within its field.
    std::optional<uint16_t> WriteFeature(
        const std::string& name, int64_t value,
        std::chrono::milliseconds patience = std::chrono::milliseconds(2000)) {
        std::vector<uint8_t> payload(12);
        KelvoGige::Put32(payload.data(), Slot(name).address);
        KelvoGige::Put64(payload.data() + 4, static_cast<uint64_t>(value));
        const std::optional<SAck> ack = Request(KelvoGige::kWriteMemCmd, payload, patience);
        return ack ? std::optional<uint16_t>(ack->status) : std::nullopt;
    }
    std::optional<uint16_t> WriteText(const std::string& name, const std::string& text) {
        const KelvoGige::SFeatureSlot& slot = Slot(name);
        std::vector<uint8_t> payload(4 + ((text.size() + 4) & ~size_t{3}), 0);
        KelvoGige::Put32(payload.data(), slot.address);
        std::copy(text.begin(), text.end(), payload.begin() + 4);
        const std::optional<SAck> ack = Request(KelvoGige::kWriteMemCmd, payload);
        return ack ? std::optional<uint16_t>(ack->status) : std::nullopt;
    }
    // Sends the write that executes a command feature, with request id `id`, and returns at once:
    // its acknowledge is the caller's to wait for.
    void SendExecute(const std::string& name, uint16_t id) {
        std::vector<uint8_t> payload(12);
        KelvoGige::Put32(payload.data(), Slot(name).address);
        KelvoGige::Put64(payload.data() + 4, 1);
        m_socket.SendTo({m_camera, KelvoGige::kGvcpPort},
                        VovEdoTest::Datagram(KelvoGige::kFlagAckRequired, KelvoGige::kWriteMemCmd, payload, id));
    }
    std::optional<uint16_t> Execute(const std::string& name,
                                    std::chrono::milliseconds patience = std::chrono::milliseconds(2000)) {
        return WriteFeature(name, 1, patience);
    }

    // Points the stream channel at `port` of `address`, with the given packet size.
    bool StreamTo(uint32_t address, uint16_t port, uint32_t packetSize = 1500) {
        return WriteRegister(0x0D04, packetSize) == KelvoGige::kSuccess &&
               WriteRegister(0x0D18, address) == KelvoGige::kSuccess &&
               WriteRegister(0x0D00, port) == KelvoGige::kSuccess;
    }

    // A PACKETRESEND for packets first..last of a block, from `from` (any socket).
    void RequestResend(const KelvoGige::CUdpSocket& from, uint16_t block, uint32_t first,
                       uint32_t last) const {
        from.SendTo(
            {m_camera, KelvoGige::kGvcpPort},
            VovEdoTest::Datagram(0, KelvoGige::kPacketResendCmd, VovEdoTest::Words({block, first, last}), 1));
    }

    const KelvoGige::SFeatureSlot& Slot(const std::string& name) const {
        const KelvoGige::SFeatureSlot* slot = m_window.Find(name);
        if (slot == nullptr) throw std::runtime_error("no served feature " + name);
        return *slot;
    }

private:
    KelvoGige::CUdpSocket m_socket;
    uint32_t m_camera;
    KelvoGige::CFeatureWindow m_window;
    uint16_t m_nextId = 1;
};

// One GVSP packet as a receiver sees it.
struct SGvspPacket {
    uint16_t status = 0;
    uint16_t blockId = 0;
    uint8_t format = 0;
    uint32_t id = 0;
    size_t size = 0;  // the whole datagram
};

// The receiving end of a stream: takes every packet waiting, or waits up to `patience` for one.
class CStreamSink {
public:
    explicit CStreamSink(uint32_t address, int receiveBuffer = 8 << 20) : m_socket(address, 0) {
        ::setsockopt(m_socket.Fd(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    const KelvoGige::CUdpSocket& Socket() const { return m_socket; }
    uint16_t Port() const { return m_socket.LocalPort(); }

    std::optional<SGvspPacket> Next(std::chrono::milliseconds patience) {
        const Clock::time_point deadline = Clock::now() + patience;
        do {
            KelvoGige::SPeer from;
            const long n = m_socket.Receive(m_buffer, from);
            if (n >= static_cast<long>(KelvoGige::kGvspHeaderSize)) {
                SGvspPacket packet;
                packet.status = KelvoGige::Get16(&m_buffer[0]);
                packet.blockId = KelvoGige::Get16(&m_buffer[2]);
                packet.format = m_buffer[4];
                packet.id = KelvoGige::Get32(&m_buffer[4]) & 0xFFFFFF;
                packet.size = static_cast<size_t>(n);
                return packet;
            }
            if (n >= 0) continue;
            pollfd fd{m_socket.Fd(), POLLIN, 0};
            ::poll(&fd, 1, 5);
        } while (Clock::now() < deadline);
        return std::nullopt;
    }

private:
    KelvoGige::CUdpSocket m_socket;
    std::vector<uint8_t> m_buffer = std::vector<uint8_t>(70000);
};

}  // namespace GigeIntegration
