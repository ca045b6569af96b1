#include "servedcamera.h"

#include <algorithm>
#include <cstring>
#include <poll.h>
#include <unistd.h>
#include <vector>

#include <genapi/genapi.h>

namespace KelvoGige {

namespace {

// Datagrams handled per wake-up before the heartbeat and the stop flag are looked at again.
constexpr int kDatagramsPerWake = 64;
constexpr int kPollMs = 100;

std::string Text(GenApi::INodeMap& map, const char* name) {
    try {
        GenApi::CStringPtr node = map.GetNode(name);
        if (node && GenApi::IsReadable(node))
            return node->GetValue().str();
    } catch (const GenICam::GenericException&) {
    }
    return std::string();
}

GenApi::INodeMap& MapOf(Kelvo::IKelvoDevice& device) {
    GenApi::INodeMap* map = device.GetNodeMap();
    if (map == nullptr)
        throw std::runtime_error("the camera has no node map");
    return *map;
}

} // namespace

CServedCamera::CServedCamera(Kelvo::IKelvoDevice& device, const SServeAddress& where)
    : m_device(device),
      m_where(where),
      m_control(where.address, where.port),
      m_streamSocket(where.address, 0),
      m_serial(device.GetDeviceInfo().GetSerialNumber().str()),
      m_window(MapOf(device), this, where.imageRoot) {
    GenApi::INodeMap& map = MapOf(device);
    SDeviceIdentity identity;
    identity.address = where.address;
    // Locally administered, unique per served address.
    identity.mac = 0x024B56000000ull | (where.address & 0xFFFFFF);
    identity.manufacturer = Text(map, "DeviceVendorName");
    identity.model = Text(map, "DeviceModelName");
    identity.version = Text(map, "DeviceVersion");
    identity.manufacturerInfo = Text(map, "DeviceManufacturerInfo");
    identity.serial = m_serial;
    m_description = ServedDescription(m_window, {identity.manufacturer, identity.model});
    identity.firstUrl = DescriptionUrl("VovEdo_" + m_serial + ".xml", m_description.size());
    IGvcpBackend& backend = *this;
    m_gvcp = std::make_unique<CGvcpDevice>(identity, backend, where.anyPeer);
    m_stream = std::make_unique<CStreamChannel>(device, m_streamSocket, m_gvcp->Epoch());
}

CServedCamera::~CServedCamera() { Stop(); }

void CServedCamera::Start() {
    if (!m_worker.joinable()) m_worker = std::thread([this] { RunWorker(); });
    if (!m_thread.joinable())
        m_thread = std::thread([this] { Run(); });
}

void CServedCamera::Stop() {
    m_stopping = true;
    m_wakeup.Signal();
    if (m_thread.joinable())
        m_thread.join();
    // The worker ends once the jobs queued so far are done.
    {
        std::lock_guard<std::mutex> guard(m_jobsLock);
        m_workerStopping = true;
    }
    m_jobsQueued.notify_all();
    if (m_worker.joinable()) m_worker.join();
    Do({EJob::Release, nullptr, false});
}

void CServedCamera::Run() {
    struct SDatagram {
        SPeer from;
        std::vector<uint8_t> bytes;
    };
    std::vector<SDatagram> batch(kDatagramsPerWake, SDatagram{SPeer{}, std::vector<uint8_t>(2048)});
    pollfd fds[2] = {{m_control.Fd(), POLLIN, 0}, {m_wakeup.Fd(), POLLIN, 0}};
    while (!m_stopping) {
        ::poll(fds, 2, kPollMs);
        m_wakeup.Clear();
        AnswerFinishedJobs();
        // What waits in the socket is taken first, then handled: everything the controller sent
        // by now counts for its heartbeat before the lapse is looked at, however long this thread
        // (or the machine) kept it from looking.
        size_t received = 0;
        bool drainedAll = false;
        for (size_t read = 0; read < batch.size(); ++read) {
            SDatagram& datagram = batch[received];
            datagram.bytes.resize(2048);
            const long size = m_control.Receive(datagram.bytes, datagram.from);
            if (size < 0) {
                drainedAll = true;
                break;
            }
            // Only loopback senders unless another address was asked for.
            if (!m_where.anyPeer && !IsLoopback(datagram.from.address)) continue;
            // A datagram longer than the buffer is cut, and still too long for the parser.
            datagram.bytes.resize(std::min<size_t>(static_cast<size_t>(size), datagram.bytes.size()));
            ++received;
        }
        const Clock::time_point now = Clock::now();
        for (size_t i = 0; i < received; ++i) m_gvcp->Heard(batch[i].from, now);
        std::vector<std::pair<SPeer, std::vector<uint8_t>>> discoveries;
        {
            std::lock_guard<std::mutex> guard(m_discoveriesLock);
            discoveries.swap(m_discoveries);
        }
        for (const auto& [from, datagram] : discoveries) {
            const std::vector<uint8_t> ack = m_gvcp->Handle(datagram, from, now);
            if (!ack.empty())
                m_control.SendTo(from, ack);
        }
        for (size_t i = 0; i < received && !m_stopping; ++i) {
            const SDatagram& datagram = batch[i];
            try {
                const std::vector<uint8_t> ack = m_gvcp->Handle(datagram.bytes, datagram.from, now);
                if (!ack.empty()) m_control.SendTo(datagram.from, ack);
            } catch (const std::exception&) {
                // One datagram's failure (memory, say) must not end the camera's service.
            }
        }
        // Only once the socket was empty: a heartbeat may still wait behind a full batch.
        if (drainedAll) m_gvcp->CheckHeartbeat(now);
    }
}

void CServedCamera::AnswerFinishedJobs() {
    std::deque<uint16_t> finished;
    {
        std::lock_guard<std::mutex> guard(m_jobsLock);
        finished.swap(m_finished);
    }
    const Clock::time_point now = Clock::now();
    for (const uint16_t status : finished) {
        if (const std::optional<CGvcpDevice::SReply> reply = m_gvcp->Complete(status, now))
            m_control.SendTo(reply->to, reply->ack);
    }
    for (const CGvcpDevice::SReply& reply : m_gvcp->DuePendingAcks(now))
        m_control.SendTo(reply.to, reply.ack);
}

void CServedCamera::Post(const SJob& job) {
    {
        std::lock_guard<std::mutex> guard(m_jobsLock);
        m_jobs.push_back(job);
    }
    m_jobsQueued.notify_one();
}

void CServedCamera::RunWorker() {
    for (;;) {
        SJob job;
        {
            std::unique_lock<std::mutex> lock(m_jobsLock);
            m_jobsQueued.wait(lock, [this] { return !m_jobs.empty() || m_workerStopping; });
            if (m_jobs.empty()) return;
            job = m_jobs.front();
            m_jobs.pop_front();
        }
        const uint16_t status = Do(job);
        if (job.answered) {
            {
                std::lock_guard<std::mutex> guard(m_jobsLock);
                m_finished.push_back(status);
            }
            m_wakeup.Signal();
        }
    }
}

uint16_t CServedCamera::Do(const SJob& job) {
    try {
        switch (job.kind) {
            case EJob::Start: {
                const uint16_t status = m_stream->Prepare();
                if (status != kSuccess) return status;
                try {
                    job.command->Execute();
                } catch (const GenICam::GenericException& e) {
                    m_stream->End();
                    return StatusOf(e);
                }
                return kSuccess;
            }
            case EJob::Stop: {
                // Stopping a camera that is not acquiring is no error on the network.
                if (!m_stream->Prepared()) return kSuccess;
                uint16_t status = kSuccess;
                try {
                    job.command->Execute();
                } catch (const GenICam::GenericException& e) {
                    status = StatusOf(e);
                }
                m_stream->End();
                return status;
            }
            case EJob::Release:
                // A client that lets go (or crashes) leaves the camera stopped and its settings unlocked.
                if (!m_stream->Prepared()) return kSuccess;
                try {
                    GenApi::CCommandPtr stop = MapOf(m_device).GetNode("AcquisitionStop");
                    if (stop && GenApi::IsWritable(stop)) stop->Execute();
                } catch (const GenICam::GenericException&) {
                }
                m_stream->End();
                return kSuccess;
        }
    } catch (const std::exception&) {
        // Memory, say: the job fails, the worker goes on.
    }
    return kGenericError;
}

void CServedCamera::AnswerDiscovery(const SPeer& from, std::span<const uint8_t> datagram) {
    {
        std::lock_guard<std::mutex> guard(m_discoveriesLock);
        // A flood of discoveries must not grow without bound; a client repeats a lost one.
        if (m_discoveries.size() >= 16)
            return;
        m_discoveries.emplace_back(from, std::vector<uint8_t>(datagram.begin(), datagram.end()));
    }
    m_wakeup.Signal();
}

uint16_t CServedCamera::ReadMemory(uint32_t address, std::span<uint8_t> out) {
    const uint64_t end = uint64_t{address} + out.size();
    // The description reads whole words: up to three bytes past its end read as zero.
    const uint64_t descriptionEnd = kDescriptionAddress + ((m_description.size() + 3) & ~size_t{3});
    if (address >= kDescriptionAddress && end <= descriptionEnd) {
        const size_t from = address - kDescriptionAddress;
        std::fill(out.begin(), out.end(), 0);
        if (from < m_description.size())
            std::memcpy(out.data(), m_description.data() + from, std::min(out.size(), m_description.size() - from));
        return kSuccess;
    }
    return m_window.Read(address, out);
}

uint16_t CServedCamera::WriteMemory(uint32_t address, std::span<const uint8_t> in) {
    if (address >= kDescriptionAddress && address < kDescriptionAddress + kDescriptionMaxSize)
        return address < kDescriptionAddress + m_description.size() ? kWriteProtect : kInvalidAddress;
    return m_window.Write(address, in);
}

void CServedCamera::StreamDestinationChanged(const SStreamDestination& destination) {
    m_stream->SetDestination(destination);
}

void CServedCamera::ResendPackets(uint64_t blockId, uint32_t firstPacket, uint32_t lastPacket) {
    m_stream->Resend(blockId, firstPacket, lastPacket);
}

void CServedCamera::FireTestPacket() { m_stream->FireTestPacket(); }

void CServedCamera::ControlReleased() {
    Post({EJob::Release, nullptr, false});
}

std::string CServedCamera::UserName() { return Text(MapOf(m_device), "DeviceUserID"); }

uint16_t CServedCamera::SetUserName(const std::string& name) {
    try {
        GenApi::CStringPtr node = MapOf(m_device).GetNode("DeviceUserID");
        if (!node)
            return kWriteProtect;
        node->SetValue(name.c_str());
        return kSuccess;
    } catch (const GenICam::GenericException& e) {
        return StatusOf(e);
    }
}

uint16_t CServedCamera::StreamSourcePort() { return m_streamSocket.LocalPort(); }

uint16_t CServedCamera::RunAcquisitionCommand(bool start, GenApi::ICommand& command) {
    Post({start ? EJob::Start : EJob::Stop, &command, true});
    return kDeferred;
}

} // namespace KelvoGige
