#pragma once
// GVCP, the GigE Vision control protocol on UDP port 3956: the command parser and the acknowledge
// builder. Both are pure functions over byte buffers, so that a fuzzer and table tests reach them
// without sockets. Every field on the wire is big-endian.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace KelvoGige {

inline constexpr uint16_t kGvcpPort = 3956;
inline constexpr uint8_t kGvcpKey = 0x42;
inline constexpr size_t kGvcpHeaderSize = 8;
// The largest GVCP datagram the protocol allows, header included.
inline constexpr size_t kGvcpMaxPacket = 576;
// READMEM and WRITEMEM move at most this many bytes, in multiples of 4.
inline constexpr size_t kMaxMemoryTransfer = 512;
// READREG addresses / WRITEREG pairs that fit one command.
inline constexpr size_t kMaxReadRegs = (kGvcpMaxPacket - kGvcpHeaderSize) / 4;
inline constexpr size_t kMaxWriteRegs = (kGvcpMaxPacket - kGvcpHeaderSize) / 8;

// Command flags (byte 1 of a command).
inline constexpr uint8_t kFlagAckRequired = 0x01;
inline constexpr uint8_t kFlagExtendedIds = 0x10; // PACKETRESEND: 64-bit block id

enum ECommand : uint16_t {
    kDiscoveryCmd = 0x0002,
    kForceIpCmd = 0x0004,
    kPacketResendCmd = 0x0040,
    kReadRegCmd = 0x0080,
    kWriteRegCmd = 0x0082,
    kReadMemCmd = 0x0084,
    kWriteMemCmd = 0x0086,
    kEventCmd = 0x00C0,
    kActionCmd = 0x0100,
};

// Acknowledge status codes.
enum EStatus : uint16_t {
    kSuccess = 0x0000,
    kNotImplemented = 0x8001,
    kInvalidParameter = 0x8002,
    kInvalidAddress = 0x8003,
    kWriteProtect = 0x8004,
    kBadAlignment = 0x8005,
    kAccessDenied = 0x8006,
    kBusy = 0x8007,
    kPacketUnavailable = 0x800C,
    kGenericError = 0x8FFF,
    // Never sent: a write handed to another thread, to be acknowledged when it is done
    // (CGvcpDevice::Complete).
    kDeferred = 0x7FFF,
};

// What the parser made of a datagram.
enum class EParse {
    Ignore,    // not a GVCP command (too short for a header, wrong key): no answer at all
    Malformed, // a header we can answer, with `status` as the error
    Command,   // a well-formed command
};

struct SRegisterWrite {
    uint32_t address = 0;
    uint32_t value = 0;
};

struct SCommand {
    EParse kind = EParse::Ignore;
    uint8_t flags = 0;
    uint16_t command = 0;
    uint16_t requestId = 0;
    uint16_t status = kSuccess; // for Malformed
    // READREG
    std::vector<uint32_t> addresses;
    // WRITEREG
    std::vector<SRegisterWrite> writes;
    // READMEM / WRITEMEM
    uint32_t address = 0;
    uint16_t count = 0;
    std::span<const uint8_t> data; // WRITEMEM data, pointing into the parsed datagram
    // PACKETRESEND
    uint16_t streamChannel = 0;
    uint64_t blockId = 0;
    uint32_t firstPacket = 0;
    uint32_t lastPacket = 0;

    bool AckRequired() const { return (flags & kFlagAckRequired) != 0 || command == kDiscoveryCmd; }
};

// Parses one datagram. Any bytes, any length: the result never points outside `datagram`.
SCommand ParseCommand(std::span<const uint8_t> datagram);

// The acknowledge code of a command (command + 1).
constexpr uint16_t AckCode(uint16_t command) { return static_cast<uint16_t>(command + 1); }

// An acknowledge: header (status, answer, length, id) followed by the payload.
std::vector<uint8_t> BuildAck(uint16_t status, uint16_t command, uint16_t requestId, std::span<const uint8_t> payload);

// The answer code of a PENDING_ACK: request `requestId` is under way and will be acknowledged
// within `milliseconds` (a client waits that long from it on).
inline constexpr uint16_t kPendingAckCode = 0x0089;
std::vector<uint8_t> BuildPendingAck(uint16_t requestId, uint16_t milliseconds);

// Big-endian helpers for building and reading packets.
inline void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void Put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
inline void Put64(uint8_t* p, uint64_t v) {
    Put32(p, static_cast<uint32_t>(v >> 32));
    Put32(p + 4, static_cast<uint32_t>(v));
}
inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t Get32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline uint64_t Get64(const uint8_t* p) { return (uint64_t{Get32(p)} << 32) | Get32(p + 4); }

} // namespace KelvoGige
