#pragma once
// The control side of one served camera, without sockets: it takes a datagram and its sender and
// returns the acknowledge to send back (or nothing). It owns the bootstrap register block and the
// control channel privilege with its heartbeat; everything above the bootstrap block (the served
// description, the camera's features) and the stream channel's work go to the backend.
//
// Thread: one caller at a time (the camera's control thread); the backend is called on it.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gvcp.h"

namespace KelvoGige {

using Clock = std::chrono::steady_clock;

// An IPv4 address and UDP port, in host byte order.
struct SPeer {
    uint32_t address = 0;
    uint16_t port = 0;
    bool operator==(const SPeer&) const = default;
};

// True for 127.0.0.0/8.
constexpr bool IsLoopback(uint32_t address) { return (address >> 24) == 127; }

// False for every address a datagram to which may reach more than one host: multicast, the limited
// broadcast, the network and broadcast addresses of 127/8 and of each subnet of this host's
// interfaces (looked up at each call), and the reserved ranges 0/8 and 240/4.
bool IsUnicast(uint32_t address);

// Bootstrap register addresses (GigE Vision 2.0 layout).
namespace Bootstrap {
inline constexpr uint32_t kVersion = 0x0000;
inline constexpr uint32_t kDeviceMode = 0x0004;
inline constexpr uint32_t kMacHigh = 0x0008;
inline constexpr uint32_t kMacLow = 0x000C;
inline constexpr uint32_t kInterfaceCapability = 0x0010;
inline constexpr uint32_t kInterfaceConfiguration = 0x0014;
inline constexpr uint32_t kCurrentIp = 0x0024;
inline constexpr uint32_t kCurrentSubnet = 0x0034;
inline constexpr uint32_t kCurrentGateway = 0x0044;
inline constexpr uint32_t kManufacturerName = 0x0048; // 32 bytes
inline constexpr uint32_t kModelName = 0x0068;        // 32
inline constexpr uint32_t kDeviceVersion = 0x0088;    // 32
inline constexpr uint32_t kManufacturerInfo = 0x00A8; // 48
inline constexpr uint32_t kSerialNumber = 0x00D8;     // 16
inline constexpr uint32_t kUserName = 0x00E8;         // 16
inline constexpr uint32_t kDiscoveryBlockEnd = 0x00F8;
inline constexpr uint32_t kFirstUrl = 0x0200;  // 512
inline constexpr uint32_t kSecondUrl = 0x0400; // 512
inline constexpr uint32_t kInterfaceCount = 0x0600;
inline constexpr uint32_t kPersistentIp = 0x064C;
inline constexpr uint32_t kPersistentSubnet = 0x065C;
inline constexpr uint32_t kPersistentGateway = 0x066C;
inline constexpr uint32_t kMessageChannelCount = 0x0900;
inline constexpr uint32_t kStreamChannelCount = 0x0904;
inline constexpr uint32_t kActionSignalCount = 0x0908;
inline constexpr uint32_t kActiveLinks = 0x0910;
inline constexpr uint32_t kGvspCapability = 0x092C;
inline constexpr uint32_t kMessageCapability = 0x0930;
inline constexpr uint32_t kGvcpCapability = 0x0934;
inline constexpr uint32_t kHeartbeatTimeout = 0x0938;
inline constexpr uint32_t kTickFrequencyHigh = 0x093C;
inline constexpr uint32_t kTickFrequencyLow = 0x0940;
inline constexpr uint32_t kTimestampControl = 0x0944;
inline constexpr uint32_t kTimestampHigh = 0x0948;
inline constexpr uint32_t kTimestampLow = 0x094C;
inline constexpr uint32_t kGvcpConfiguration = 0x0954;
inline constexpr uint32_t kPendingTimeout = 0x0958;
inline constexpr uint32_t kControlPrivilege = 0x0A00;
inline constexpr uint32_t kPrimaryPort = 0x0A04;
inline constexpr uint32_t kPrimaryAddress = 0x0A14;
inline constexpr uint32_t kStreamPort = 0x0D00;        // SCP0: host port in bits 15..0
inline constexpr uint32_t kStreamPacketSize = 0x0D04;  // SCPS0
inline constexpr uint32_t kStreamPacketDelay = 0x0D08; // SCPD0, in ticks
inline constexpr uint32_t kStreamDestination = 0x0D18; // SCDA0
inline constexpr uint32_t kStreamSourcePort = 0x0D1C;  // SCSP0
inline constexpr uint32_t kStreamCapability = 0x0D20;  // SCCAP0
inline constexpr uint32_t kStreamConfiguration = 0x0D24; // SCCFG0
inline constexpr uint32_t kEnd = 0x10000;               // the block's size; above it the backend serves

inline constexpr uint32_t kPrivilegeExclusive = 0x1;
inline constexpr uint32_t kPrivilegeControl = 0x2;
inline constexpr uint32_t kPacketSizeFireTest = 0x80000000u;
inline constexpr uint32_t kPacketSizeFlags = 0x60000000u; // do-not-fragment, pixel endianness
inline constexpr uint32_t kPacketSizeMask = 0xFFFF;

// GVCP capability: user name, serial number, PENDING_ACK, PACKETRESEND, WRITEMEM, concatenated
// READREG/WRITEREG.
inline constexpr uint32_t kGvcpCapabilities = 0xC0000000u | 0x20 | 0x4 | 0x2 | 0x1;
// GVCP configuration: the client lets the device send PENDING_ACK of its own accord.
inline constexpr uint32_t kPendingAckEnable = 0x2;
inline constexpr uint64_t kTickFrequency = 1000000000; // timestamps in nanoseconds
} // namespace Bootstrap

// Limits of the values a client may write.
inline constexpr uint32_t kMinPacketSize = 220;
inline constexpr uint32_t kMaxPacketSize = 65532; // loopback's MTU holds it unfragmented
inline constexpr uint32_t kDefaultPacketSize = 1500;
inline constexpr uint32_t kMinHeartbeatMs = 500;
inline constexpr uint32_t kMaxHeartbeatMs = 600000;
inline constexpr uint32_t kDefaultHeartbeatMs = 3000;
// The longest packet delay (SCPD, in ticks of 1 ns) the stream channel keeps; a larger one is
// taken as this. A millisecond between packets already makes a 1 MB image take most of a second,
// and a longer one would keep every packet, resend and stop of the stream waiting.
inline constexpr uint32_t kMaxPacketDelayTicks = 1000000;
// How long a command may be under way before its client hears of it with a PENDING_ACK, and how
// long the PENDING_ACK asks it to wait.
inline constexpr auto kPendingAckAfter = std::chrono::milliseconds(250);
inline constexpr uint16_t kPendingAckMs = 1000;

// Where and how the stream channel sends; a destination of 0 or a port of 0 sends nothing.
struct SStreamDestination {
    uint32_t address = 0;
    uint16_t port = 0;
    uint32_t packetSize = kDefaultPacketSize;
    uint32_t packetDelayTicks = 0;
    bool operator==(const SStreamDestination&) const = default;
};

// The camera behind the control channel.
class IGvcpBackend {
public:
    virtual ~IGvcpBackend() = default;
    // Memory above the bootstrap block; both return a status and move whole words. A write may
    // return kDeferred: its work goes on elsewhere, and the backend owes one Complete for it (in
    // the order of the writes it deferred).
    virtual uint16_t ReadMemory(uint32_t address, std::span<uint8_t> out) = 0;
    virtual uint16_t WriteMemory(uint32_t address, std::span<const uint8_t> in) = 0;
    // The stream channel registers changed.
    virtual void StreamDestinationChanged(const SStreamDestination& destination) = 0;
    // A client asks for packets first..last of a block again.
    virtual void ResendPackets(uint64_t blockId, uint32_t firstPacket, uint32_t lastPacket) = 0;
    // A test packet of the current packet size, to the current destination.
    virtual void FireTestPacket() = 0;
    // Control was released or lapsed: the acquisition ends.
    virtual void ControlReleased() = 0;
    // The user-defined name (bootstrap 0xE8), read and written through the camera.
    virtual std::string UserName() = 0;
    virtual uint16_t SetUserName(const std::string& name) = 0;
    // The source port of the stream channel's socket.
    virtual uint16_t StreamSourcePort() = 0;
};

// What a camera reports of itself in its bootstrap block.
struct SDeviceIdentity {
    uint64_t mac = 0;      // 48 bits
    uint32_t address = 0;  // its own IPv4 address
    std::string manufacturer, model, version, manufacturerInfo, serial;
    std::string firstUrl, secondUrl;
};

class CGvcpDevice {
public:
    // `anyDestination`: stream destinations outside 127/8 are accepted. Only unicast
    // destinations are accepted, whatever it says.
    CGvcpDevice(SDeviceIdentity identity, IGvcpBackend& backend, bool anyDestination = false);

    // Handles one datagram from `from`; the acknowledge to send back, empty for none (also for a
    // write the backend deferred: its acknowledge comes from Complete).
    std::vector<uint8_t> Handle(std::span<const uint8_t> datagram, const SPeer& from, Clock::time_point now);

    // A datagram from `from` was received by `now` (it may wait to be handled): a controller's
    // counts for its heartbeat from then on, whatever it asks and however long the device was
    // busy before it could look.
    void Heard(const SPeer& from, Clock::time_point now);

    // Releases control when the controller's heartbeat has lapsed; true when it did. A controller
    // waiting for a deferred write is not lapsing: the wait is the device's.
    bool CheckHeartbeat(Clock::time_point now);

    // An acknowledge and where it goes.
    struct SReply {
        SPeer to;
        std::vector<uint8_t> ack;
    };
    // The oldest deferred write is done with `status`: its acknowledge (none when the command did
    // not ask for one, or nothing was deferred).
    std::optional<SReply> Complete(uint16_t status, Clock::time_point now);
    // PENDING_ACKs due for deferred writes still under way, for clients that enabled them.
    std::vector<SReply> DuePendingAcks(Clock::time_point now);
    size_t DeferredWrites() const { return m_deferred.size(); }

    // The discovery acknowledge's payload: bootstrap 0x0000..0x00F7.
    std::vector<uint8_t> DiscoveryBlock();

    std::optional<SPeer> Controller() const { return m_controller; }
    const SStreamDestination& Destination() const { return m_destination; }
    uint32_t HeartbeatTimeoutMs() const { return m_heartbeatMs; }
    // The moment the device's timestamp counter (ticks of kTickFrequency) was zero.
    Clock::time_point Epoch() const { return m_epoch; }

private:
    struct SCachedAck {
        SPeer peer;
        uint16_t requestId = 0;
        std::vector<uint8_t> command;
        std::vector<uint8_t> ack;
        Clock::time_point when;
    };
    // A write whose acknowledge waits for the backend.
    struct SDeferredWrite {
        SPeer peer;
        uint16_t requestId = 0;
        uint16_t command = 0;
        bool ackRequired = false;
        std::vector<uint8_t> datagram;
        uint16_t done = 0;           // WRITEREG: writes done before it; WRITEMEM: its bytes
        Clock::time_point answered;  // when the client last heard of it
    };

    std::vector<uint8_t> Execute(const SCommand& command, const SPeer& from, Clock::time_point now);
    uint16_t ReadRange(uint32_t address, std::span<uint8_t> out, const SPeer& from);
    uint16_t WriteRange(uint32_t address, std::span<const uint8_t> in, const SPeer& from, Clock::time_point now,
                        size_t& written);
    uint16_t ReadBootstrap(uint32_t address, std::span<uint8_t> out, const SPeer& from);
    uint16_t WriteBootstrap(uint32_t address, std::span<const uint8_t> in, const SPeer& from, Clock::time_point now,
                            size_t& written);
    std::optional<uint32_t> ReadWord(uint32_t address, const SPeer& from);
    uint16_t CheckWritable(uint32_t address) const;
    uint16_t WriteWord(uint32_t address, uint32_t value, const SPeer& from, Clock::time_point now);
    uint16_t WritePrivilege(uint32_t value, const SPeer& from, Clock::time_point now);
    void Release();
    bool ReadAllowed(const SPeer& from) const;
    bool IsController(const SPeer& from) const { return m_controller && *m_controller == from; }
    void SetDestination(const SStreamDestination& destination);
    const SCachedAck* FindCached(const SPeer& from, uint16_t id, std::span<const uint8_t> datagram,
                                 Clock::time_point now) const;
    void Remember(const SPeer& from, uint16_t id, std::span<const uint8_t> datagram, const std::vector<uint8_t>& ack,
                  Clock::time_point now);
    SDeferredWrite* FindDeferred(const SPeer& from, uint16_t id, std::span<const uint8_t> datagram);

    SDeviceIdentity m_identity;
    IGvcpBackend& m_backend;
    bool m_anyDestination;
    std::optional<SPeer> m_controller;
    bool m_exclusive = false;
    Clock::time_point m_lastHeard;
    uint32_t m_heartbeatMs = kDefaultHeartbeatMs;
    SStreamDestination m_destination;
    uint32_t m_packetSizeFlags = 0;
    uint32_t m_streamConfiguration = 0;
    uint32_t m_interfaceConfiguration = 0x4; // link-local address
    uint32_t m_persistent[3] = {};
    uint32_t m_gvcpConfiguration = 0;
    uint64_t m_latchedTimestamp = 0;
    const Clock::time_point m_epoch;
    std::deque<SCachedAck> m_recent;
    std::deque<SDeferredWrite> m_deferred;
    // Set by Execute when the backend deferred the write: the count of it to put in the acknowledge.
    std::optional<uint16_t> m_deferredDone;
};

} // namespace KelvoGige
