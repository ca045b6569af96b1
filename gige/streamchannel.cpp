#include "streamchannel.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <ctime>

#include <netinet/in.h>
#include <sys/socket.h>

#include <genapi/genapi.h>

#include "featurewindow.h"
#include "gvcp.h"

namespace KelvoGige {

namespace {

// Buffers for one acquisition, within a memory budget for large images: half of them keep the
// last blocks for resend requests (a client that was not scheduled for a while asks late), the
// others keep the grabber busy.
constexpr size_t kBufferBudget = size_t{192} << 20;
constexpr size_t kMinBuffers = 3;
constexpr size_t kMaxBuffers = 16;
constexpr size_t kBatch = 64;
constexpr size_t kBatchBytes = 64 << 10;
constexpr uint32_t kWaitMs = 50;

constexpr uint32_t kUnset = 0xFFFFFFFFu;

// The sending rate adapts to the client (bytes per second). Each acquisition starts slowly: a
// client sizes its receive buffer only when the first packets arrive, so the first block must fit
// the system's default one. It grows by half with each block sent without a resend request until
// the first request, which halves it; from then on it grows by a twentieth per clean block and
// halves at each block that draws a request, as TCP's congestion control does.
constexpr double kStartRate = 50e6;
constexpr double kMinRate = 20e6;
constexpr double kMaxRate = 8e9;
constexpr double kRateDecrease = 0.5;
constexpr double kStartIncrease = 1.5;
constexpr double kRateIncrease = 1.05;

uint32_t Valid(uint32_t value) { return value == kUnset ? 0 : value; }

void SleepUntil(const timespec& when) {
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
    }
}

void AddNanoseconds(timespec& t, uint64_t ns) {
    t.tv_nsec += static_cast<long>(ns % 1000000000);
    t.tv_sec += static_cast<time_t>(ns / 1000000000 + t.tv_nsec / 1000000000);
    t.tv_nsec %= 1000000000;
}

} // namespace

CStreamChannel::CStreamChannel(Kelvo::IKelvoDevice& device, const CUdpSocket& socket, Clock::time_point epoch)
    : m_device(device), m_socket(socket), m_epoch(epoch), m_adaptiveRate(kStartRate) {}

CStreamChannel::~CStreamChannel() { End(); }

void CStreamChannel::SetDestination(const SStreamDestination& destination) {
    std::lock_guard<std::mutex> guard(m_destinationLock);
    m_destination = destination;
}

SStreamDestination CStreamChannel::Destination() {
    std::lock_guard<std::mutex> guard(m_destinationLock);
    return m_destination;
}

uint16_t CStreamChannel::Prepare() {
    if (m_prepared)
        return kSuccess;
    try {
        m_grabber = m_device.GetStreamGrabber(0);
        GenApi::INodeMap* map = m_device.GetNodeMap();
        if (m_grabber == nullptr || map == nullptr)
            return kGenericError;
        if (!m_grabber->IsOpen())
            m_grabber->Open();
        // PayloadSize follows a new pixel format only once the format was read back.
        GenApi::CEnumerationPtr(map->GetNode("PixelFormat"))->ToString();
        const auto payload = static_cast<size_t>(std::max<int64_t>(GenApi::CIntegerPtr(map->GetNode("PayloadSize"))->GetValue(), 1));
        const size_t count = std::clamp(kBufferBudget / payload, kMinBuffers, kMaxBuffers);
        m_retainCount = count / 2;
        m_buffers.resize(count);
        for (SBuffer& buffer : m_buffers) {
            buffer.memory.resize(payload);
            buffer.handle = m_grabber->RegisterBuffer(buffer.memory.data(), payload);
        }
        m_grabber->PrepareGrab();
        for (const SBuffer& buffer : m_buffers)
            m_grabber->QueueBuffer(buffer.handle);
    } catch (const GenICam::GenericException& e) {
        ReleaseBuffers();
        return StatusOf(e);
    } catch (const std::exception&) {
        ReleaseBuffers();
        return kGenericError;
    }
    m_prepared = true;
    m_adaptiveRate = kStartRate;
    m_lossSeen = false;
    m_slowStart = true;
    m_stop = false;
    m_sender = std::thread([this] { Run(); });
    return kSuccess;
}

void CStreamChannel::End() {
    if (!m_prepared)
        return;
    // Stop: signal, join the sender, forget the kept blocks, give the buffers back.
    m_stop = true;
    if (m_sender.joinable())
        m_sender.join();
    {
        std::lock_guard<std::mutex> guard(m_retainedLock);
        m_retained.clear();
    }
    ReleaseBuffers();
    m_prepared = false;
}

void CStreamChannel::ReleaseBuffers() {
    if (m_grabber == nullptr)
        return;
    // Each step may refuse in a state a failed Prepare left; what follows still runs.
    try {
        m_grabber->FinishGrab();
    } catch (const GenICam::GenericException&) {
    }
    try {
        Kelvo::GrabResult drained;
        while (m_grabber->RetrieveResult(drained)) {
        }
    } catch (const GenICam::GenericException&) {
    }
    for (SBuffer& buffer : m_buffers) {
        try {
            if (buffer.handle != 0)
                m_grabber->DeregisterBuffer(buffer.handle);
        } catch (const GenICam::GenericException&) {
        }
        buffer.handle = 0;
    }
    try {
        if (m_grabber->IsOpen())
            m_grabber->Close();
    } catch (const GenICam::GenericException&) {
    }
}

void CStreamChannel::Run() {
    while (!m_stop) {
        try {
            if (!m_grabber->GetWaitObject().Wait(kWaitMs))
                continue;
            Kelvo::GrabResult result;
            while (!m_stop && m_grabber->RetrieveResult(result))
                Deliver(result);
        } catch (const GenICam::GenericException&) {
            // A pending error of the grabber is reported once; the next results still come.
        }
    }
}

void CStreamChannel::Deliver(const Kelvo::GrabResult& result) {
    const bool failed = result.Status == Kelvo::Failed;
    if (result.Status != Kelvo::Grabbed && !failed)
        return;
    SSentBlock sent;
    m_blockId = NextBlockId(m_blockId);
    sent.block.blockId = m_blockId;
    sent.block.timestamp = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - m_epoch).count());
    sent.block.pixelFormat = Valid(result.PixelType);
    sent.block.width = Valid(result.SizeX);
    sent.block.height = Valid(result.SizeY);
    sent.block.offsetX = Valid(result.OffsetX);
    sent.block.offsetY = Valid(result.OffsetY);
    const uint64_t bits = (sent.block.pixelFormat >> 16) & 0xFF;
    const uint64_t imageBytes = uint64_t{sent.block.width} * sent.block.height * bits / 8;
    size_t capacity = 0;
    for (const SBuffer& buffer : m_buffers) {
        if (buffer.handle == result.Handle)
            capacity = buffer.memory.size();
    }
    // A failed block keeps the full image's size, so that its packet count matches the client's.
    sent.block.size = static_cast<size_t>(std::min<uint64_t>(imageBytes, capacity));
    sent.data = static_cast<const uint8_t*>(result.Buffer);
    sent.failed = failed;
    sent.handle = result.Handle;
    const SStreamDestination to = Destination();
    sent.packetSize = to.packetSize;

    std::lock_guard<std::mutex> guard(m_retainedLock);
    if (to.address != 0 && to.port != 0) {
        const uint32_t trailerId = PayloadPacketCount(sent.block.size, to.packetSize) + 1;
        if (failed) {
            // Leader and trailer only: the client finds the payload missing.
            SendPackets(sent, to, 0, 0, 0);
            SendPackets(sent, to, trailerId, trailerId, 0);
        } else {
            const double paced = PacingRate(sent.block.size);
            const double adaptive = m_adaptiveRate.load();
            SendPackets(sent, to, 0, trailerId, paced > 0 ? std::min(paced, adaptive) : adaptive);
            // A block that drew no resend request lets the next go faster.
            if (!m_lossSeen.exchange(false))
                m_adaptiveRate = std::min(adaptive * (m_slowStart ? kStartIncrease : kRateIncrease), kMaxRate);
        }
        ++m_blocksSent;
        if (failed)
            ++m_failedSent;
    }
    m_retained.push_back(sent);
    while (m_retained.size() > m_retainCount) {
        try {
            m_grabber->QueueBuffer(m_retained.front().handle);
        } catch (const GenICam::GenericException&) {
        }
        m_retained.pop_front();
    }
}

void CStreamChannel::SendPackets(const SSentBlock& sent, const SStreamDestination& to, uint32_t first, uint32_t last,
                                 double bytesPerSecond) {
    const uint32_t packetSize = sent.packetSize;
    const uint32_t payloadPackets = PayloadPacketCount(sent.block.size, packetSize);
    const uint32_t trailerId = payloadPackets + 1;
    last = std::min(last, trailerId);
    if (first > last)
        return;

    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(to.address);
    sa.sin_port = htons(to.port);

    uint8_t headers[kBatch][kLeaderSize];
    iovec vectors[kBatch][2];
    mmsghdr messages[kBatch];
    timespec next{};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    const uint64_t delayNs = to.packetDelayTicks; // ticks are nanoseconds

    const timespec start = next;
    uint64_t bytes = 0;
    uint32_t id = first;
    while (id <= last) {
        // With a packet delay, one packet per batch, spaced by the delay; otherwise batches small
        // enough for a receive buffer of the system's default size.
        const size_t batch = delayNs > 0 ? 1 : std::clamp<size_t>(kBatchBytes / packetSize, 1, kBatch);
        size_t n = 0;
        for (; n < batch && id <= last; ++n, ++id) {
            uint8_t* header = headers[n];
            vectors[n][0].iov_base = header;
            size_t parts = 1;
            if (id == 0) {
                WriteLeader(header, sent.block);
                vectors[n][0].iov_len = kLeaderSize;
            } else if (id == trailerId) {
                WriteTrailer(header, sent.block, id);
                vectors[n][0].iov_len = kTrailerSize;
            } else if (sent.failed) {
                // A failed buffer's image never goes out; one answer tells the client it will not
                // come, and the trailer follows if it was asked for.
                WriteGvspHeader(header, kPacketUnavailable, sent.block.blockId, kPayloadFormat, id);
                vectors[n][0].iov_len = kGvspHeaderSize;
                id = std::max(id, last == trailerId ? trailerId - 1 : last);
            } else {
                const size_t offset = size_t{id - 1} * PayloadPerPacket(packetSize);
                const size_t length = std::min<size_t>(PayloadPerPacket(packetSize), sent.block.size - offset);
                WriteGvspHeader(header, 0, sent.block.blockId, kPayloadFormat, id);
                vectors[n][0].iov_len = kGvspHeaderSize;
                vectors[n][1].iov_base = const_cast<uint8_t*>(sent.data + offset);
                vectors[n][1].iov_len = length;
                parts = 2;
            }
            messages[n] = mmsghdr{};
            messages[n].msg_hdr.msg_name = &sa;
            messages[n].msg_hdr.msg_namelen = sizeof sa;
            messages[n].msg_hdr.msg_iov = vectors[n];
            messages[n].msg_hdr.msg_iovlen = parts;
        }
        size_t sentCount = 0;
        // A full send buffer is waited out briefly; a packet the system refuses is lost, as on a wire.
        for (int attempts = 0; sentCount < n && attempts < 1000; ++attempts) {
            const int r = ::sendmmsg(m_socket.Fd(), messages + sentCount, static_cast<unsigned>(n - sentCount), 0);
            if (r > 0) {
                sentCount += static_cast<size_t>(r);
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS && errno != EINTR)
                break;
            const timespec pause{0, 20000};
            ::nanosleep(&pause, nullptr);
        }
        if (delayNs > 0) {
            AddNanoseconds(next, delayNs);
            SleepUntil(next);
        } else if (bytesPerSecond > 0) {
            bytes += n * packetSize;
            timespec due = start;
            AddNanoseconds(due, static_cast<uint64_t>(static_cast<double>(bytes) / bytesPerSecond * 1e9));
            SleepUntil(due);
        }
    }
}

// A paced camera's block is spread over half its frame period, so that a client whose receive
// buffer has the system's default size keeps up even when it is not scheduled at once. Free
// running or triggered, blocks go out as fast as the batches allow.
double CStreamChannel::PacingRate(size_t bytes) {
    try {
        GenApi::INodeMap* map = m_device.GetNodeMap();
        GenApi::CBooleanPtr enable = map->GetNode("AcquisitionFrameRateEnable");
        GenApi::CFloatPtr rate = map->GetNode("AcquisitionFrameRateAbs");
        GenApi::CEnumerationPtr trigger = map->GetNode("TriggerMode");
        if (!enable || !rate || !enable->GetValue() || (trigger && trigger->ToString() == "On"))
            return 0;
        const double fps = rate->GetValue();
        return fps > 0 ? static_cast<double>(bytes) * fps * 2 : 0;
    } catch (const GenICam::GenericException&) {
        return 0;
    }
}

void CStreamChannel::Resend(uint64_t blockId, uint32_t firstPacket, uint32_t lastPacket) {
    const SStreamDestination to = Destination();
    if (to.address == 0 || to.port == 0 || firstPacket > lastPacket)
        return;
    // A request means the client lost packets: it cannot take them this fast. Halve the rate,
    // once per block, down to a floor.
    if (!m_lossSeen.exchange(true)) {
        m_adaptiveRate = std::max(m_adaptiveRate.load() * kRateDecrease, kMinRate);
        m_slowStart = false;
    }
    std::lock_guard<std::mutex> guard(m_retainedLock);
    for (const SSentBlock& sent : m_retained) {
        if (sent.block.blockId == static_cast<uint16_t>(blockId) && blockId <= 0xFFFF) {
            SendPackets(sent, to, firstPacket, lastPacket, 0);
            return;
        }
    }
    // Gone from memory: one error packet tells the client to stop asking.
    uint8_t header[kGvspHeaderSize];
    WriteGvspHeader(header, kPacketUnavailable, static_cast<uint16_t>(blockId), kPayloadFormat, firstPacket);
    m_socket.SendTo({to.address, to.port}, header);
}

void CStreamChannel::FireTestPacket() {
    const SStreamDestination to = Destination();
    if (to.address == 0 || to.port == 0)
        return;
    // A datagram of exactly the packet size less the IP and UDP headers.
    std::vector<uint8_t> packet(to.packetSize - 28, 0);
    m_socket.SendTo({to.address, to.port}, packet);
}

} // namespace KelvoGige
