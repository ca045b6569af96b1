#include "streamchannel.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <ctime>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <net/if.h>
#include <sys/socket.h>

#include <genapi/genapi.h>

#include "featurewindow.h"
#include "gvcp.h"

namespace KelvoGige {

namespace {

// Buffers for one acquisition. A sent block keeps its buffer for resend requests for kKeep: a
// client asks again for a lost packet until it gives up on the block (Aravis: every 20 ms, for
// 100 ms), and at a high frame rate that is many blocks later. The pool starts with kMinBuffers (the
// block being sent, kMinQueued for the camera) and grows only while the camera would otherwise run
// short, within kMaxBuffers and kBufferBudget per acquisition and, beyond the first kMinBuffers of
// each, kProcessBudget for every camera of the process together; where it may not grow, the keeping
// is shortened rather than the grab stopped.
constexpr size_t kBufferBudget = size_t{192} << 20;
constexpr size_t kProcessBudget = size_t{1} << 30;
constexpr size_t kMinBuffers = 3;
constexpr size_t kMaxBuffers = 128;
constexpr size_t kMinQueued = CBufferDemand::kMinQueued;
constexpr auto kKeep = std::chrono::milliseconds(100);
constexpr size_t kBatch = 64;
constexpr size_t kBatchBytes = 64 << 10;
// The longest the sender waits when it has nothing to send and nothing kept (a result, a resend
// request and End wake it at once).
constexpr auto kIdleWait = std::chrono::milliseconds(100);
constexpr size_t kMaxPendingResends = 256;
constexpr uint16_t kMaxResendDistance = 64; // blocks behind the newest
// A packet lost again is asked for again; a client that still lacks it after this many resends has
// a problem more resending does not cure (Aravis gives up on a block after 100 ms).
constexpr uint8_t kMaxResends = 3;
// A client takes packets one by one; pushed beyond what it takes by much, it drops whole stretches
// of a block, too much to ask for again (Aravis asks for nothing beyond a quarter of a block), and
// the rate gets no sign to back off. Aravis' stream thread takes about this many on a current core.
constexpr double kMaxPacketsPerSecond = 400000;
constexpr auto kMaxLag = std::chrono::milliseconds(1);
// At a slow pace, batches no larger than what the rate sends in this time: a client closes a block
// as failed when it waits too long for its next packet (Aravis: 100 ms after the last one).
constexpr double kMaxBatchGapSeconds = 0.010;

constexpr uint32_t kUnset = 0xFFFFFFFFu;


// A packet's place in the order of sending, for the rate: block sequence, then packet id (24 bits).
uint64_t PacketPosition(uint64_t blockSequence, uint32_t packetId) {
    return (blockSequence << 24) | (packetId & 0xFFFFFF);
}

uint32_t Valid(uint32_t value) { return value == kUnset ? 0 : value; }

// An integer or enumeration feature as a register value; 0 when it cannot be read.
uint32_t RegisterValue(GenApi::INodeMap& map, const char* name) {
    try {
        GenApi::CIntegerPtr integer = map.GetNode(name);
        if (integer && GenApi::IsReadable(integer))
            return static_cast<uint32_t>(std::clamp<int64_t>(integer->GetValue(), 0, 0xFFFFFFFF));
        GenApi::CEnumerationPtr enumeration = map.GetNode(name);
        if (enumeration && GenApi::IsReadable(enumeration))
            return static_cast<uint32_t>(std::clamp<int64_t>(enumeration->GetIntValue(), 0, 0xFFFFFFFF));
    } catch (const GenICam::GenericException&) {
    }
    return 0;
}

// Whether a packet socket in this network namespace sees loopback (bound to lo or to every
// interface). Such a socket (a capture, or a client that receives the stream through one, as
// Aravis does when it has the right to) sees a segmentation-offloaded send on loopback as one
// datagram of many packets; only UDP sockets get them one by one. Unreadable: assume one does.
bool PacketSocketsSeeLoopback() {
    std::ifstream sockets("/proc/net/packet");
    std::string line;
    if (!std::getline(sockets, line))
        return true;
    const unsigned loopback = ::if_nametoindex("lo");
    while (std::getline(sockets, line)) {
        // sk RefCnt Type Proto Iface ...
        std::istringstream fields(line);
        std::string sk, refs, type, proto;
        unsigned iface = 0;
        if (!(fields >> sk >> refs >> type >> proto >> iface) || iface == 0 || iface == loopback)
            return true;
    }
    return false;
}

// Joins runs of payload packets (two parts each, all but the last of a run of the full payload
// size) into one message that the kernel cuts into `segment`-byte datagrams, so that a run costs
// one pass through the network stack instead of one per packet. Returns the new message count.
size_t JoinForSegmentation(mmsghdr* messages, size_t count, const iovec (*vectors)[2], uint32_t segment,
                           uint32_t fullPayload, uint8_t (*controls)[CMSG_SPACE(sizeof(uint16_t))]) {
    // The kernel takes at most 64 segments, and a UDP datagram's 64 KiB before cutting.
    const size_t maxSegments = std::min<size_t>(64, (0xFFFF - 28) / segment);
    size_t out = 0;
    for (size_t k = 0; k < count;) {
        size_t run = 1;
        if (messages[k].msg_hdr.msg_iovlen == 2) {
            while (k + run < count && run < maxSegments && messages[k + run].msg_hdr.msg_iovlen == 2 &&
                   vectors[k + run - 1][1].iov_len == fullPayload)
                ++run;
        }
        mmsghdr joined = messages[k];
        if (run > 1) {
            joined.msg_hdr.msg_iovlen = 2 * run; // the pairs of a run are adjacent in `vectors`
            joined.msg_hdr.msg_control = controls[out];
            joined.msg_hdr.msg_controllen = CMSG_SPACE(sizeof(uint16_t));
            cmsghdr* control = CMSG_FIRSTHDR(&joined.msg_hdr);
            control->cmsg_level = SOL_UDP;
            control->cmsg_type = UDP_SEGMENT;
            control->cmsg_len = CMSG_LEN(sizeof(uint16_t));
            const auto size = static_cast<uint16_t>(segment);
            std::memcpy(CMSG_DATA(control), &size, sizeof size);
        }
        messages[out++] = joined;
        k += run;
    }
    return out;
}

// Waits until `when` for `wakeup`, and for `other` when it is not -1, to become readable.
void WaitUntil(int wakeup, int other, Clock::time_point when) {
    const auto left = std::max<Clock::duration>(when - Clock::now(), Clock::duration::zero());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    pollfd fds[2] = {{wakeup, POLLIN, 0}, {other, POLLIN, 0}};
    ::ppoll(fds, other < 0 ? 1 : 2, &timeout, nullptr);
}

} // namespace

CStreamChannel::SImageFormat CStreamChannel::AcquisitionFormat(GenApi::INodeMap& map) {
    return {RegisterValue(map, "PixelFormat"), RegisterValue(map, "Width"), RegisterValue(map, "Height"),
            RegisterValue(map, "OffsetX"), RegisterValue(map, "OffsetY")};
}

CStreamChannel::CStreamChannel(Kelvo::IKelvoDevice& device, const CUdpSocket& socket, Clock::time_point epoch)
    : m_device(device), m_socket(socket), m_epoch(epoch) {}

CStreamChannel::~CStreamChannel() { End(); }

void CStreamChannel::SetDestination(const SStreamDestination& destination) {
    std::lock_guard<std::mutex> guard(m_destinationLock);
    m_destination = destination;
}

SStreamDestination CStreamChannel::Destination() {
    std::lock_guard<std::mutex> guard(m_destinationLock);
    return m_destination;
}

void CStreamChannel::SleepUntil(Clock::time_point when) {
    // Cut short by End: a slow pace (a camera at a fraction of a frame a second spreads its block
    // over seconds) must not keep it waiting. A resend request that wakes the sender meanwhile is
    // served after the next batch, as the pace allows.
    while (!m_stop && Clock::now() < when) {
        WaitUntil(m_wakeup.Fd(), -1, when);
        m_wakeup.Clear();
    }
}

uint16_t CStreamChannel::Prepare() {
    if (m_prepared)
        return kSuccess;
    {
        std::lock_guard<std::mutex> guard(m_resendLock);
        m_resends.clear();
    }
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
        m_format = AcquisitionFormat(*map);
        m_payload = payload;
        m_queued = 0;
        m_demand.Reset();
        m_grabber->PrepareGrab();
        for (size_t i = 0; i < kMinBuffers; ++i) {
            if (!AddBuffer(true)) throw std::bad_alloc();
        }
    } catch (const GenICam::GenericException& e) {
        ReleaseBuffers();
        return StatusOf(e);
    } catch (const std::exception&) {
        ReleaseBuffers();
        return kGenericError;
    }
    m_prepared = true;
    m_segmentation = !PacketSocketsSeeLoopback();
    m_rate.Restart(CSendingRate::Clock::now());
    m_stop = false;
    m_sender = std::thread([this] { Run(); });
    return kSuccess;
}

void CStreamChannel::End() {
    if (!m_prepared)
        return;
    // Stop: signal, join the sender, forget the kept blocks, give the buffers back.
    m_stop = true;
    m_wakeup.Signal();
    if (m_sender.joinable())
        m_sender.join();
    {
        std::lock_guard<std::mutex> guard(m_retainedLock);
        m_retained.clear();
    }
    {
        std::lock_guard<std::mutex> guard(m_resendLock);
        m_resends.clear();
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
    for (const std::unique_ptr<SBuffer>& buffer : m_buffers) {
        try {
            if (buffer->handle != 0) m_grabber->DeregisterBuffer(buffer->handle);
        } catch (const GenICam::GenericException&) {
        }
        buffer->handle = 0;
    }
    try {
        if (m_grabber->IsOpen())
            m_grabber->Close();
    } catch (const GenICam::GenericException&) {
    }
    // The grabber is closed: nothing writes into the buffers any more, their memory goes.
    m_buffers.clear();
    m_queued = 0;
    UpdateBufferFigures();
}

bool CStreamChannel::AddBuffer(bool minimum) {
    if (!minimum && (m_buffers.size() >= kMaxBuffers || (m_buffers.size() + 1) * m_payload > kBufferBudget))
        return false;
    auto buffer = std::make_unique<SBuffer>(m_payload, minimum ? SIZE_MAX : kProcessBudget);
    if (buffer->memory.Data() == nullptr) return false;
    buffer->handle = m_grabber->RegisterBuffer(buffer->memory.Data(), m_payload);
    SBuffer* added = buffer.get();
    // In the pool from here on: End deregisters it, whatever QueueBuffer does.
    m_buffers.push_back(std::move(buffer));
    UpdateBufferFigures();
    m_grabber->QueueBuffer(added->handle, added);
    ++m_queued;
    return true;
}

void CStreamChannel::Recycle(SBuffer* buffer) {
    if (m_buffers.size() > std::max(kMinBuffers, m_demand.Wanted(Clock::now()))) {
        try {
            m_grabber->DeregisterBuffer(buffer->handle);
            std::erase_if(m_buffers,
                          [buffer](const std::unique_ptr<SBuffer>& b) { return b.get() == buffer; });
            UpdateBufferFigures();
            return;
        } catch (const GenICam::GenericException&) {
            // Still registered: back into the queue.
        }
    }
    try {
        m_grabber->QueueBuffer(buffer->handle, buffer);
        ++m_queued;
    } catch (const GenICam::GenericException&) {
    }
}

void CStreamChannel::KeepCameraSupplied() {
    while (m_queued < kMinQueued) {
        try {
            if (AddBuffer(false)) continue;
        } catch (const GenICam::GenericException&) {
        }
        if (m_retained.empty()) return;
        try {
            m_grabber->QueueBuffer(m_retained.front().buffer->handle, m_retained.front().buffer);
            ++m_queued;
        } catch (const GenICam::GenericException&) {
        }
        m_retained.pop_front();
    }
}

void CStreamChannel::UpdateBufferFigures() {
    m_bufferCount = m_buffers.size();
    m_bufferBytes = m_buffers.size() * m_payload;
}

void CStreamChannel::Run() {
    // Signalled while results wait; without a descriptor, looked at every few milliseconds.
    const int results = m_grabber->GetWaitObject().GetFd();
    while (!m_stop) {
        try {
            // Taken back before anything is looked at: a request or a stop after this wakes the wait.
            m_wakeup.Clear();
            ServeResends();
            Clock::time_point wake = Clock::now() + kIdleWait;
            {
                std::lock_guard<std::mutex> guard(m_retainedLock);
                ReleaseKeptBlocks();
                if (!m_retained.empty()) wake = std::min(wake, m_retained.front().sentAt + kKeep);
            }
            if (results < 0) wake = std::min(wake, Clock::now() + std::chrono::milliseconds(5));
            WaitUntil(m_wakeup.Fd(), results, wake);
            Kelvo::GrabResult result;
            while (!m_stop && m_grabber->RetrieveResult(result)) {
                if (m_queued > 0) --m_queued;
                Deliver(result);
                ServeResends();
            }
        } catch (const GenICam::GenericException&) {
            // A pending error of the grabber is reported once; the next results still come.
        }
    }
}

void CStreamChannel::Deliver(const Kelvo::GrabResult& result) {
    const bool failed = result.Status == Kelvo::Failed;
    auto* buffer = static_cast<SBuffer*>(const_cast<void*>(result.Context));
    if ((result.Status != Kelvo::Grabbed && !failed) || buffer == nullptr) return;
    SSentBlock sent;
    m_blockId = NextBlockId(m_blockId);
    sent.block.blockId = m_blockId;
    sent.sequence = ++m_blockSequence;
    m_sendingBlock = (sent.sequence << 16) | m_blockId;
    sent.block.timestamp = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - m_epoch).count());
    const size_t capacity = buffer->memory.Size();
    if (failed) {
        // A failed result may describe no image at all (a file that could not be loaded leaves
        // the record as it was, empty at first): the block describes the image the client sized
        // its buffers for, of PayloadSize, so that its trailer comes where the client expects it
        // and the missing payload fails the image. A block of nothing would be complete.
        sent.block.pixelFormat = m_format.pixelFormat;
        sent.block.width = m_format.width;
        sent.block.height = m_format.height;
        sent.block.offsetX = m_format.offsetX;
        sent.block.offsetY = m_format.offsetY;
        sent.block.size = capacity;
    } else {
        sent.block.pixelFormat = Valid(result.PixelType);
        sent.block.width = Valid(result.SizeX);
        sent.block.height = Valid(result.SizeY);
        sent.block.offsetX = Valid(result.OffsetX);
        sent.block.offsetY = Valid(result.OffsetY);
        const uint64_t bits = (sent.block.pixelFormat >> 16) & 0xFF;
        const uint64_t imageBytes = uint64_t{sent.block.width} * sent.block.height * bits / 8;
        sent.block.size = static_cast<size_t>(std::min<uint64_t>(imageBytes, capacity));
    }
    sent.data = static_cast<const uint8_t*>(result.Buffer);
    sent.failed = failed;
    sent.buffer = buffer;
    const SStreamDestination to = Destination();
    sent.packetSize = to.packetSize;

    std::lock_guard<std::mutex> guard(m_retainedLock);
    // Before the block goes out, which may take most of a frame period: the camera must not wait
    // for a buffer meanwhile.
    m_demand.Note(m_buffers.size() - m_queued, Clock::now());
    KeepCameraSupplied();
    // Kept from its first packet on: the client may ask for a packet of it while it is sent.
    m_retained.push_back(sent);
    SSentBlock& kept = m_retained.back();
    if (to.address != 0 && to.port != 0) {
        const uint32_t trailerId = PayloadPacketCount(sent.block.size, to.packetSize) + 1;
        if (failed) {
            // Leader and trailer only: the client finds the payload missing.
            SendPackets(kept, to, 0, 0, 0);
            SendPackets(kept, to, trailerId, trailerId, 0);
        } else {
            SendPackets(kept, to, 0, trailerId, PacingRate(sent.block.size), true);
        }
        ++m_blocksSent;
        if (failed)
            ++m_failedSent;
    }
    kept.sentAt = Clock::now();
    ReleaseKeptBlocks();
}

void CStreamChannel::ReleaseKeptBlocks() {
    const Clock::time_point now = Clock::now();
    while (!m_retained.empty() && now - m_retained.front().sentAt >= kKeep) {
        Recycle(m_retained.front().buffer);
        m_retained.pop_front();
    }
}

void CStreamChannel::SendPackets(const SSentBlock& sent, const SStreamDestination& to, uint32_t first, uint32_t last,
                                 double bytesPerSecond, bool firstSending) {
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
    alignas(cmsghdr) uint8_t controls[kBatch][CMSG_SPACE(sizeof(uint16_t))];
    const uint64_t delayNs = std::min(to.packetDelayTicks, kMaxPacketDelayTicks);  // ticks are nanoseconds
    Clock::time_point due = Clock::now();
    m_rate.Resume(due);
    const auto pace = [&](Clock::time_point now) {
        const double adapted = std::min(m_rate.Current(now), kMaxPacketsPerSecond * packetSize);
        return bytesPerSecond > 0 ? std::min(adapted, bytesPerSecond) : adapted;
    };
    double rate = pace(due);
    uint32_t id = first;
    // An acquisition that ends stops its block where it is, so that End does not wait for a slow one.
    while (id <= last && !m_stop) {
        const uint32_t batchFirst = id;
        // With a packet delay, one packet per batch, spaced by the delay; otherwise batches small
        // enough for a receive buffer of the system's default size, and at a slow pace for the
        // client's patience.
        const size_t batchBytes = std::min(kBatchBytes, static_cast<size_t>(rate * kMaxBatchGapSeconds));
        const size_t batch = delayNs > 0 ? 1 : std::clamp<size_t>(batchBytes / packetSize, 1, kBatch);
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
        const bool segmented = m_segmentation && IsLoopback(to.address) && delayNs == 0;
        const size_t count = segmented ? JoinForSegmentation(messages, n, vectors, packetSize - 28,
                                                             PayloadPerPacket(packetSize), controls)
                                       : n;
        size_t sentCount = 0;
        bool refused = false;
        // A full send buffer is waited out briefly; a packet the system refuses is lost, as on a wire.
        for (int attempts = 0; sentCount < count && attempts < 1000; ++attempts) {
            const int r =
                ::sendmmsg(m_socket.Fd(), messages + sentCount, static_cast<unsigned>(count - sentCount), 0);
            if (r > 0) {
                sentCount += static_cast<size_t>(r);
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS && errno != EINTR) {
                refused = true;
                break;
            }
            const timespec pause{0, 20000};
            ::nanosleep(&pause, nullptr);
        }
        if (refused && segmented && sentCount == 0) {
            // A kernel without segmentation offload for UDP: the batch again, packet by packet.
            m_segmentation = false;
            id = batchFirst;
            continue;
        }
        // A lost packet is sent again at once: the client gives up on a block that waits too long.
        const Clock::time_point now = Clock::now();
        // Resent packets count for the rate reached, not for the order of sending.
        m_rate.Sent(firstSending ? PacketPosition(sent.sequence, id - 1) : 0, n * packetSize, now);
        if (firstSending && m_resendsPending.load(std::memory_order_relaxed))
            ServeResendsLocked(to, &sent, id);
        // The next batch is due when this one has gone out at the rate; one that is late (a slow
        // client, resends in between) does not make the next ones burst to catch up.
        rate = pace(now);
        const double bytes = static_cast<double>(delayNs > 0 ? 0 : n * packetSize);
        due = std::max(due, now - kMaxLag) +
              std::chrono::nanoseconds(delayNs + static_cast<uint64_t>(bytes / rate * 1e9));
        SleepUntil(due);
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

// Resend requests are taken on the control thread and served on the sender thread, so that a
// storm of them never keeps the control channel (and the client's heartbeat) waiting.
void CStreamChannel::Resend(uint64_t blockId, uint32_t firstPacket, uint32_t lastPacket) {
    if (!m_prepared || firstPacket > lastPacket)
        return;
    // A request means the client lost packets: it cannot take them this fast. The block's place
    // in the sending order follows from its distance to the block being sent (ids are 16 bits).
    if (blockId <= 0xFFFF) {
        const uint64_t sending = m_sendingBlock.load();
        const uint64_t sequence = sending >> 16;
        const auto distance =
            static_cast<uint16_t>(static_cast<uint16_t>(sending) - static_cast<uint16_t>(blockId));
        if (distance <= sequence)
            m_rate.OnLoss(PacketPosition(sequence - distance, firstPacket));
    }
    ++m_resendRequests;
    {
        std::lock_guard<std::mutex> guard(m_resendLock);
        if (m_resends.size() < kMaxPendingResends) m_resends.push_back({blockId, firstPacket, lastPacket});
    }
    if (!m_resendsPending.exchange(true)) m_wakeup.Signal();
}

void CStreamChannel::ServeResends() {
    if (!m_resendsPending.load(std::memory_order_relaxed))
        return;
    const SStreamDestination to = Destination();
    std::lock_guard<std::mutex> guard(m_retainedLock);
    ServeResendsLocked(to, nullptr, 0);
}

void CStreamChannel::ServeResendsLocked(const SStreamDestination& to, const SSentBlock* sending,
                                        uint32_t nextId) {
    std::deque<SResendRequest> requests;
    {
        std::lock_guard<std::mutex> guard(m_resendLock);
        requests.swap(m_resends);
        m_resendsPending = false;
    }
    if (to.address == 0 || to.port == 0)
        return;
    for (const SResendRequest& request : requests) {
        // A block far behind the newest gets no answer at all: a client that has moved on takes
        // any packet of it for the start of a new block (Aravis: beyond 100 blocks), which then
        // fails, draws requests of its own, and so on.
        const auto behind = static_cast<uint16_t>(m_blockId - static_cast<uint16_t>(request.blockId));
        if (request.blockId > 0xFFFF || behind > kMaxResendDistance)
            continue;
        const auto sent = std::find_if(m_retained.begin(), m_retained.end(), [&](const SSentBlock& block) {
            return request.blockId <= 0xFFFF && block.block.blockId == static_cast<uint16_t>(request.blockId);
        });
        if (sent != m_retained.end()) {
            uint32_t last = request.lastPacket;
            if (&*sent == sending) {
                if (nextId == 0 || request.firstPacket >= nextId)
                    continue;
                last = std::min(last, nextId - 1);
            }
            SendAgain(*sent, to, request.firstPacket, last);
            continue;
        }
        // Gone from memory: one error packet tells the client to stop asking.
        uint8_t header[kGvspHeaderSize];
        WriteGvspHeader(header, kPacketUnavailable, static_cast<uint16_t>(request.blockId), kPayloadFormat,
                        request.firstPacket);
        m_socket.SendTo({to.address, to.port}, header);
    }
}

void CStreamChannel::SendAgain(SSentBlock& sent, const SStreamDestination& to, uint32_t first,
                               uint32_t last) {
    const uint32_t trailerId = PayloadPacketCount(sent.block.size, sent.packetSize) + 1;
    last = std::min(last, trailerId);
    if (first > last) return;
    if (sent.resends.empty()) sent.resends.assign(size_t{trailerId} + 1, 0);
    if (sent.failed) {
        // One "unavailable" answers the whole request: counted on its first packet.
        if (sent.resends[first] < kMaxResends) {
            ++sent.resends[first];
            SendPackets(sent, to, first, last, 0);
        }
        return;
    }
    // The packets the budget allows, in runs sent as one.
    const uint32_t perPacket = PayloadPerPacket(sent.packetSize);
    uint32_t runFirst = first;
    for (uint32_t id = first; id <= last; ++id) {
        const size_t bytes = id == 0 || id == trailerId
                                 ? 0
                                 : std::min<size_t>(perPacket, sent.block.size - size_t{id - 1} * perPacket);
        const bool allowed = sent.resends[id] < kMaxResends && sent.resentBytes + bytes <= sent.block.size;
        if (allowed) {
            ++sent.resends[id];
            sent.resentBytes += bytes;
            continue;
        }
        if (runFirst < id) SendPackets(sent, to, runFirst, id - 1, 0);
        runFirst = id + 1;
    }
    if (runFirst <= last) SendPackets(sent, to, runFirst, last, 0);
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
