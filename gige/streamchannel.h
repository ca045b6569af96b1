#pragma once
// The stream channel of a served camera: grabs through the host API (the device's stream grabber,
// as an application does) and sends each result as a GVSP block to the destination the client
// wrote. A failed buffer goes out as a leader and a trailer without payload for the image the
// acquisition was prepared for, and requests for its packets are answered "unavailable", so the
// client reports it failed, never as a good image. Each
// block sent is kept for a while (its buffer is queued again only then) for resend requests, which
// are served between the packets of the block being sent. What requests can have sent again is
// bounded per block: each packet at most kMaxResends times, and no more image bytes than the block
// holds, so that requests (a few bytes each) cannot make the channel send many times what it streams.
//
// Buffers: an acquisition starts with a few and grows its pool only while the camera would
// otherwise run short (the block being sent and those kept hold theirs), shrinks it when that
// demand has fallen, and gives every buffer back to the system at End (see imagebuffers.h).
//
// Threads: Prepare and End come from the camera's acquisition worker, SetDestination, Resend and
// FireTestPacket from its control thread; one sender thread per acquisition retrieves results,
// sends them and serves resends. End returns within a few milliseconds of the sender's wait plus
// what the host API takes to finish the grab: every wait of the sender is cut short by it.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <kelvo/device.h>
#include <genapi/genapi.h>
#include <kelvo/streamgrabber.h>

#include "gvsp.h"
#include "imagebuffers.h"
#include "sendingrate.h"
#include "udpsocket.h"

namespace KelvoGige {

class CStreamChannel {
public:
    // `socket` is the camera's stream socket (source address and port of every packet).
    CStreamChannel(Kelvo::IKelvoDevice& device, const CUdpSocket& socket, Clock::time_point epoch);
    ~CStreamChannel();

    void SetDestination(const SStreamDestination& destination);
    // Opens the grabber, registers and queues buffers of PayloadSize, prepares the grab and starts
    // sending; a status other than success when the host API refuses.
    uint16_t Prepare();
    bool Prepared() const { return m_prepared; }
    // Stops sending, finishes the grab and gives the buffers back; safe when not prepared.
    void End();
    void Resend(uint64_t blockId, uint32_t firstPacket, uint32_t lastPacket);
    void FireTestPacket();

    // Counters for tests and the command's summary.
    uint64_t BlocksSent() const { return m_blocksSent; }
    uint64_t FailedBlocksSent() const { return m_failedSent; }
    // Resend requests taken (each one counts as a loss for the sending rate).
    uint64_t ResendRequests() const { return m_resendRequests; }
    // Image buffers of the current acquisition and their bytes (0 when not prepared).
    size_t BufferCount() const { return m_bufferCount; }
    size_t BufferBytes() const { return m_bufferBytes; }

private:
    struct SBuffer {
        explicit SBuffer(size_t size, size_t budget) : memory(size, budget) {}
        CMappedBuffer memory;
        Kelvo::StreamBufferHandle handle = 0;
    };
    struct SSentBlock {
        SImageBlock block;
        const uint8_t* data = nullptr;
        bool failed = false;
        uint32_t packetSize = 0; // as sent: resent packets must match their ids
        SBuffer* buffer = nullptr;
        Clock::time_point sentAt; // when its last packet went out
        uint64_t sequence = 0;    // counts blocks, unlike the 16-bit id
        // What resend requests have cost: times each packet was sent again (made at the first
        // request), and the image bytes of them.
        std::vector<uint8_t> resends;
        size_t resentBytes = 0;
    };

    // The image an acquisition was prepared for, as its features said at the start.
    struct SImageFormat {
        uint32_t pixelFormat = 0, width = 0, height = 0, offsetX = 0, offsetY = 0;
    };
    static SImageFormat AcquisitionFormat(GenApi::INodeMap& map);

    struct SResendRequest {
        uint64_t blockId;
        uint32_t firstPacket, lastPacket;
    };

    void Run();
    void Deliver(const Kelvo::GrabResult& result);
    void ServeResends();
    // Serves the pending resend requests; the retained lock is held. `sending` is the block being
    // sent, if any, and `nextId` its next packet: what it has not sent yet is not sent twice.
    void ServeResendsLocked(const SStreamDestination& to, const SSentBlock* sending, uint32_t nextId);
    // Sends packets first..last of a sent block, at most at the rate given (0: no limit); the
    // retained lock is held. A first sending serves resend requests between its batches.
    void SendPackets(const SSentBlock& sent, const SStreamDestination& to, uint32_t first, uint32_t last,
                     double bytesPerSecond, bool firstSending = false);
    // Sends again what a request asks of a sent block, within the block's resend budget; the
    // retained lock is held.
    void SendAgain(SSentBlock& sent, const SStreamDestination& to, uint32_t first, uint32_t last);
    double PacingRate(size_t bytes);
    // Gives the buffers of blocks kept long enough back to the grabber; the retained lock is held.
    void ReleaseKeptBlocks();
    // A new buffer of the pool, registered and queued; false when the budget or the system refuse.
    // `minimum`: one of the few every acquisition needs, allowed beyond the process-wide budget.
    bool AddBuffer(bool minimum);
    // Queues a buffer the channel is done with again, or frees it when the pool is larger than the
    // demand asks.
    void Recycle(SBuffer* buffer);
    // Keeps kMinQueued buffers queued for the camera: grows the pool, or ends the keeping of the
    // oldest block early when it may not grow; the retained lock is held.
    void KeepCameraSupplied();
    void UpdateBufferFigures();
    SStreamDestination Destination();
    void ReleaseBuffers();
    // Sleeps until `when`, or less once the acquisition ends.
    void SleepUntil(Clock::time_point when);

    Kelvo::IKelvoDevice& m_device;
    Kelvo::IStreamGrabber* m_grabber = nullptr;
    const CUdpSocket& m_socket;
    const Clock::time_point m_epoch;

    std::mutex m_destinationLock;
    SStreamDestination m_destination;

    std::atomic<bool> m_prepared{false};
    // The pool; changed by Prepare and End, and by the sender in between.
    std::vector<std::unique_ptr<SBuffer>> m_buffers;
    size_t m_payload = 0;
    size_t m_queued = 0;  // buffers queued and not retrieved again yet
    CBufferDemand m_demand;
    std::atomic<size_t> m_bufferCount{0}, m_bufferBytes{0};
    SImageFormat m_format;
    std::atomic<bool> m_stop{false};
    // Wakes the sender's waits: End, and resend requests.
    CWakeup m_wakeup;
    std::thread m_sender;

    std::mutex m_resendLock; // guards m_resends
    std::deque<SResendRequest> m_resends;
    std::atomic<bool> m_resendsPending{false};
    std::mutex m_retainedLock; // guards m_retained and the queueing of retained buffers
    std::deque<SSentBlock> m_retained;
    uint16_t m_blockId = 0; // the last id used; free-running across acquisitions
    uint64_t m_blockSequence = 0;
    std::atomic<uint64_t> m_sendingBlock{0}; // sequence << 16 | id of the block being sent
    std::atomic<uint64_t> m_blocksSent{0}, m_failedSent{0}, m_resendRequests{0};
    CSendingRate m_rate;
    // Runs of packets to a loopback destination go out as one segmentation-offloaded send; decided
    // at each Prepare (see PacketSocketsSeeLoopback), dropped for good if the kernel refuses it.
    bool m_segmentation = false;
};

} // namespace KelvoGige
