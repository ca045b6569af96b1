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
    if (!m_thread.joinable())
        m_thread = std::thread([this] { Run(); });
}

void CServedCamera::Stop() {
    m_stopping = true;
    m_wakeup.Signal();
    if (m_thread.joinable())
        m_thread.join();
    ControlReleased();
}

void CServedCamera::Run() {
    std::vector<uint8_t> buffer(2048);
    pollfd fds[2] = {{m_control.Fd(), POLLIN, 0}, {m_wakeup.Fd(), POLLIN, 0}};
    while (!m_stopping) {
        ::poll(fds, 2, kPollMs);
        const Clock::time_point now = Clock::now();
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t drained = ::read(m_wakeup.Fd(), &count, sizeof count);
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
        for (int i = 0; i < kDatagramsPerWake && !m_stopping; ++i) {
            SPeer from;
            const long size = m_control.Receive(buffer, from);
            if (size < 0)
                break;
            // Only loopback senders unless another address was asked for.
            if (!m_where.anyPeer && !IsLoopback(from.address))
                continue;
            // A datagram longer than the buffer is cut, and still too long for the parser.
            const size_t length = std::min<size_t>(static_cast<size_t>(size), buffer.size());
            try {
                const std::vector<uint8_t> ack = m_gvcp->Handle(std::span(buffer.data(), length), from, now);
                if (!ack.empty())
                    m_control.SendTo(from, ack);
            } catch (const std::exception&) {
                // One datagram's failure (memory, say) must not end the camera's service.
            }
        }
        // After the datagrams: a heartbeat that waited in the socket still counts.
        m_gvcp->CheckHeartbeat(Clock::now());
    }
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
    // A client that lets go (or crashes) leaves the camera stopped and its settings unlocked.
    if (!m_stream->Prepared())
        return;
    try {
        GenApi::CCommandPtr stop = MapOf(m_device).GetNode("AcquisitionStop");
        if (stop && GenApi::IsWritable(stop))
            stop->Execute();
    } catch (const GenICam::GenericException&) {
    }
    m_stream->End();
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

uint16_t CServedCamera::PrepareAcquisition() { return m_stream->Prepare(); }

void CServedCamera::EndAcquisition() { m_stream->End(); }

bool CServedCamera::AcquisitionPrepared() { return m_stream->Prepared(); }

} // namespace KelvoGige
