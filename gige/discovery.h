#pragma once
// Broadcast discovery for a set of served cameras: listens on 255.255.255.255 and 127.255.255.255,
// UDP port 3956, and hands each DISCOVERY from an allowed sender to every camera, which answers by
// unicast from its own address. Discovery sent to a camera's own address needs none of this.

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "servedcamera.h"
#include "udpsocket.h"

namespace KelvoGige {

class CDiscoveryListener {
public:
    // Binds what it can; Problems() says what it could not. `anyPeer`: senders outside 127/8 too.
    CDiscoveryListener(std::vector<CServedCamera*> cameras, bool anyPeer);
    ~CDiscoveryListener();
    CDiscoveryListener(const CDiscoveryListener&) = delete;
    CDiscoveryListener& operator=(const CDiscoveryListener&) = delete;

    const std::vector<std::string>& Problems() const { return m_problems; }
    void Start();
    void Stop();

private:
    void Run();

    std::vector<CServedCamera*> m_cameras;
    bool m_anyPeer;
    std::vector<std::unique_ptr<CUdpSocket>> m_sockets;
    std::vector<std::string> m_problems;
    CWakeup m_wakeup;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

} // namespace KelvoGige
