#pragma once
// One camera of the host API served as a GigE Vision device on its own IPv4 address: a control
// thread answers GVCP on UDP port 3956 of that address, and the stream channel sends from a
// second socket on the same address. The device must be open; it stays the caller's.
//
// The control thread only ever does quick work, so that the camera keeps answering (and its
// controller's heartbeat keeps counting) whatever the acquisition does: starting an acquisition
// (buffers to allocate and register, the grab to prepare) and ending one (the stream to stop, the
// grab to finish, the buffers to give back) run on the camera's acquisition worker, one job after
// the other, and the command that asked for it is acknowledged when its job is done (with a
// PENDING_ACK meanwhile, to a client that asks again or enabled them).
//
// Network safety: by default only senders in 127/8 are answered and only destinations in 127/8
// accepted; `anyPeer` lifts both (for an address the user asked for explicitly). Clients name
// server paths only inside `imageRoot` (see featurewindow.h).

#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>
#include <string>
#include <thread>

#include <kelvo/device.h>

#include "description.h"
#include "featurewindow.h"
#include "gvcpdevice.h"
#include "streamchannel.h"
#include "udpsocket.h"

namespace KelvoGige {

struct SServeAddress {
    uint32_t address = 0x7F000101; // 127.0.1.1
    uint16_t port = kGvcpPort;
    bool anyPeer = false;
    // The folder whose files a client may name in ImageFilename; empty: it may name none.
    std::filesystem::path imageRoot;
};

class CServedCamera : private IGvcpBackend, private IAcquisitionHooks {
public:
    // Binds the sockets and builds the served description; std::runtime_error when a socket
    // cannot be bound. Serving starts with Start.
    CServedCamera(Kelvo::IKelvoDevice& device, const SServeAddress& where);
    ~CServedCamera() override;

    void Start();
    // Ends the acquisition, the control thread and the stream; safe to call twice.
    void Stop();
    // Answers a discovery that reached a broadcast listener, from this camera's own address, on
    // its control thread. Any thread.
    void AnswerDiscovery(const SPeer& from, std::span<const uint8_t> datagram);

    uint32_t Address() const { return m_where.address; }
    uint16_t ControlPort() const { return m_control.LocalPort(); }
    const std::string& Serial() const { return m_serial; }
    const std::string& Description() const { return m_description; }
    const CStreamChannel& Stream() const { return *m_stream; }

private:
    void Run();

    // IGvcpBackend, on the control thread.
    uint16_t ReadMemory(uint32_t address, std::span<uint8_t> out) override;
    uint16_t WriteMemory(uint32_t address, std::span<const uint8_t> in) override;
    void StreamDestinationChanged(const SStreamDestination& destination) override;
    void ResendPackets(uint64_t blockId, uint32_t firstPacket, uint32_t lastPacket) override;
    void FireTestPacket() override;
    void ControlReleased() override;
    std::string UserName() override;
    uint16_t SetUserName(const std::string& name) override;
    uint16_t StreamSourcePort() override;

    // IAcquisitionHooks, on the control thread.
    uint16_t RunAcquisitionCommand(bool start, GenApi::ICommand& command) override;

    enum class EJob { Start, Stop, Release };
    struct SJob {
        EJob kind = EJob::Release;
        GenApi::ICommand* command = nullptr;  // Start and Stop: the command to execute
        bool answered = false;                // a deferred write waits for its status
    };
    // Queues a job for the acquisition worker; any thread.
    void Post(const SJob& job);
    void RunWorker();
    // Does one job, on the worker (or on the caller once the worker has ended).
    uint16_t Do(const SJob& job);
    // Sends the acknowledges of finished jobs and the PENDING_ACKs that are due; control thread.
    void AnswerFinishedJobs();

    Kelvo::IKelvoDevice& m_device;
    const SServeAddress m_where;
    CUdpSocket m_control;
    CUdpSocket m_streamSocket;
    CWakeup m_wakeup;
    std::string m_serial;
    CFeatureWindow m_window;
    std::string m_description;
    std::unique_ptr<CGvcpDevice> m_gvcp;
    std::unique_ptr<CStreamChannel> m_stream;
    std::mutex m_discoveriesLock;
    std::vector<std::pair<SPeer, std::vector<uint8_t>>> m_discoveries;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;

    std::mutex m_jobsLock;  // guards m_jobs, m_workerStopping and m_finished
    std::condition_variable m_jobsQueued;
    std::deque<SJob> m_jobs;
    std::deque<uint16_t> m_finished;  // statuses of answered jobs, in order
    bool m_workerStopping = false;
    std::thread m_worker;
};

} // namespace KelvoGige
