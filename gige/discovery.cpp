#include "discovery.h"

#include <poll.h>
#include <stdexcept>

namespace KelvoGige {

namespace {

constexpr uint32_t kBroadcast = 0xFFFFFFFFu;
constexpr uint32_t kLoopbackBroadcast = 0x7FFFFFFFu; // 127.255.255.255
constexpr int kPollMs = 200;

} // namespace

CDiscoveryListener::CDiscoveryListener(std::vector<CServedCamera*> cameras, bool anyPeer)
    : m_cameras(std::move(cameras)), m_anyPeer(anyPeer) {
    for (const uint32_t address : {kBroadcast, kLoopbackBroadcast}) {
        try {
            m_sockets.push_back(std::make_unique<CUdpSocket>(address, kGvcpPort, true));
        } catch (const std::runtime_error& e) {
            m_problems.push_back(e.what());
        }
    }
}

CDiscoveryListener::~CDiscoveryListener() { Stop(); }

void CDiscoveryListener::Start() {
    if (!m_thread.joinable() && !m_sockets.empty())
        m_thread = std::thread([this] { Run(); });
}

void CDiscoveryListener::Stop() {
    m_stopping = true;
    m_wakeup.Signal();
    if (m_thread.joinable())
        m_thread.join();
}

void CDiscoveryListener::Run() {
    std::vector<pollfd> fds;
    for (const auto& socket : m_sockets)
        fds.push_back({socket->Fd(), POLLIN, 0});
    fds.push_back({m_wakeup.Fd(), POLLIN, 0});
    std::vector<uint8_t> buffer(kGvcpMaxPacket + 1);
    while (!m_stopping) {
        ::poll(fds.data(), fds.size(), kPollMs);
        for (const auto& socket : m_sockets) {
            SPeer from;
            long size = 0;
            // Bounded per wake-up, so that a flood cannot keep the stop flag unread.
            for (int i = 0; i < 64 && (size = socket->Receive(buffer, from)) >= 0; ++i) {
                // A broadcast listener hears every interface: only loopback senders count.
                if (!m_anyPeer && !IsLoopback(from.address))
                    continue;
                const std::span<const uint8_t> datagram(buffer.data(), std::min<size_t>(size, buffer.size()));
                const SCommand command = ParseCommand(datagram);
                if (command.kind != EParse::Command || command.command != kDiscoveryCmd)
                    continue;
                for (CServedCamera* camera : m_cameras)
                    camera->AnswerDiscovery(from, datagram);
            }
        }
    }
}

} // namespace KelvoGige
