#include "gvcp.h"

#include <cstring>


namespace KelvoGige {

namespace {

SCommand Malformed(SCommand command, uint16_t status) {
    command.kind = EParse::Malformed;
    command.status = status;
    return command;
}

} // namespace

SCommand ParseCommand(std::span<const uint8_t> datagram) {
    SCommand command;
    if (datagram.size() < kGvcpHeaderSize || datagram[0] != kGvcpKey)
        return command;
    const uint8_t* p = datagram.data();
    command.flags = p[1];
    command.command = Get16(p + 2);
    command.requestId = Get16(p + 6);
    const size_t length = Get16(p + 4);
    // A datagram longer than the protocol allows, a length beyond the bytes received, or a payload
    // that is not made of 32-bit words cannot be a command of ours.
    if (datagram.size() > kGvcpMaxPacket || length > datagram.size() - kGvcpHeaderSize || length % 4 != 0)
        return Malformed(command, kInvalidParameter);
    const uint8_t* payload = p + kGvcpHeaderSize;
    command.kind = EParse::Command;
    switch (command.command) {
    case kDiscoveryCmd:
        return command;
    case kReadRegCmd:
        if (length == 0)
            return Malformed(command, kInvalidParameter);
        for (size_t i = 0; i < length; i += 4)
            command.addresses.push_back(Get32(payload + i));
        return command;
    case kWriteRegCmd:
        if (length == 0 || length % 8 != 0)
            return Malformed(command, kInvalidParameter);
        for (size_t i = 0; i < length; i += 8)
            command.writes.push_back({Get32(payload + i), Get32(payload + i + 4)});
        return command;
    case kReadMemCmd:
        if (length != 8)
            return Malformed(command, kInvalidParameter);
        command.address = Get32(payload);
        command.count = Get16(payload + 6);
        if (command.count == 0 || command.count > kMaxMemoryTransfer)
            return Malformed(command, kInvalidParameter);
        if (command.address % 4 != 0 || command.count % 4 != 0)
            return Malformed(command, kBadAlignment);
        return command;
    case kWriteMemCmd:
        if (length < 8 || length - 4 > kMaxMemoryTransfer)
            return Malformed(command, kInvalidParameter);
        command.address = Get32(payload);
        command.data = std::span<const uint8_t>(payload + 4, length - 4);
        if (command.address % 4 != 0)
            return Malformed(command, kBadAlignment);
        return command;
    case kPacketResendCmd:
        if ((command.flags & kFlagExtendedIds) != 0) {
            if (length != 20)
                return Malformed(command, kInvalidParameter);
            command.streamChannel = Get16(payload);
            command.firstPacket = Get32(payload + 4);
            command.lastPacket = Get32(payload + 8);
            command.blockId = Get64(payload + 12);
        } else {
            if (length != 12)
                return Malformed(command, kInvalidParameter);
            command.streamChannel = Get16(payload);
            command.blockId = Get16(payload + 2);
            command.firstPacket = Get32(payload + 4) & 0xFFFFFFu;
            command.lastPacket = Get32(payload + 8) & 0xFFFFFFu;
        }
        return command;
    default:
        return Malformed(command, kNotImplemented);
    }
}

std::vector<uint8_t> BuildAck(uint16_t status, uint16_t command, uint16_t requestId, std::span<const uint8_t> payload) {
    uint8_t header[kGvcpHeaderSize];
    Put16(header, status);
    Put16(header + 2, AckCode(command));
    Put16(header + 4, static_cast<uint16_t>(payload.size()));
    Put16(header + 6, requestId);
    // Sized once and filled with memcpy: GCC 12 warns falsely about a range insert here.
    std::vector<uint8_t> ack(kGvcpHeaderSize + payload.size());
    std::memcpy(ack.data(), header, kGvcpHeaderSize);
    if (!payload.empty())
        std::memcpy(ack.data() + kGvcpHeaderSize, payload.data(), payload.size());
    return ack;
}

std::vector<uint8_t> BuildPendingAck(uint16_t requestId, uint16_t milliseconds) {
    // Two reserved bytes, then the time to completion.
    const uint8_t payload[4] = {0, 0, static_cast<uint8_t>(milliseconds >> 8),
                                static_cast<uint8_t>(milliseconds)};
    return BuildAck(kSuccess, kPendingAckCode - 1, requestId, payload);
}

} // namespace KelvoGige
