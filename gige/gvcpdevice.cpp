#include "gvcpdevice.h"

#include <algorithm>
#include <cstring>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace KelvoGige {

namespace {

namespace B = Bootstrap;

constexpr size_t kRecentAcks = 32;
// A repeated request later than this is a new request that happens to reuse the id.
constexpr auto kRepeatWindow = std::chrono::seconds(5);

// The text registers of the block (only the user name is writable).
struct STextField {
    uint32_t start;
    uint32_t length;
};
constexpr STextField kTextFields[] = {
    {B::kManufacturerName, 32}, {B::kModelName, 32}, {B::kDeviceVersion, 32}, {B::kManufacturerInfo, 48},
    {B::kSerialNumber, 16},     {B::kUserName, 16},  {B::kFirstUrl, 512},     {B::kSecondUrl, 512},
};

const STextField* TextFieldAt(uint32_t address) {
    for (const STextField& field : kTextFields) {
        if (address >= field.start && address < field.start + field.length)
            return &field;
    }
    return nullptr;
}

// The word registers a client may write.
constexpr uint32_t kWritableWords[] = {
    B::kInterfaceConfiguration, B::kPersistentIp,       B::kPersistentSubnet,   B::kPersistentGateway,
    B::kHeartbeatTimeout,       B::kTimestampControl,   B::kGvcpConfiguration,  B::kControlPrivilege,
    B::kStreamPort,             B::kStreamPacketSize,   B::kStreamPacketDelay,  B::kStreamDestination,
    B::kStreamConfiguration,
};
constexpr uint32_t kReadOnlyWords[] = {
    B::kVersion,            B::kDeviceMode,          B::kMacHigh,          B::kMacLow,
    B::kInterfaceCapability, B::kCurrentIp,          B::kCurrentSubnet,    B::kCurrentGateway,
    B::kInterfaceCount,     B::kMessageChannelCount, B::kStreamChannelCount, B::kActionSignalCount,
    B::kActiveLinks,        B::kGvspCapability,      B::kMessageCapability, B::kGvcpCapability,
    B::kTickFrequencyHigh,  B::kTickFrequencyLow,    B::kTimestampHigh,    B::kTimestampLow,
    B::kPendingTimeout,     B::kPrimaryPort,         B::kPrimaryAddress,   B::kStreamSourcePort,
    B::kStreamCapability,
};

template <size_t N>
bool Contains(const uint32_t (&table)[N], uint32_t value) {
    return std::find(std::begin(table), std::end(table), value) != std::end(table);
}

// Text of a register: cut so that a terminating zero always fits.
std::string FieldText(const std::string& text, uint32_t length) { return text.substr(0, length - 1); }

} // namespace

bool IsUnicast(uint32_t address) {
    // "This network" (0/8), multicast (224/4), reserved and the limited broadcast (240/4).
    const uint32_t top = address >> 24;
    if (top == 0 || top >= 224) return false;
    // The network and broadcast addresses of loopback and of every subnet this host is on: sent
    // there, a stream would reach every host of it.
    const auto networkOrBroadcast = [address](uint32_t subnet, uint32_t mask) {
        const uint32_t host = address & ~mask;
        return (address & mask) == (subnet & mask) && (host == 0 || host == ~mask);
    };
    if (networkOrBroadcast(0x7F000000u, 0xFF000000u)) return false;
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0) return true;
    bool unicast = true;
    for (const ifaddrs* i = interfaces; i != nullptr && unicast; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_netmask == nullptr || i->ifa_addr->sa_family != AF_INET)
            continue;
        const uint32_t local = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        const uint32_t mask = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
        // Subnets of one or two addresses (/31, /32) have no broadcast address.
        if (mask < 0xFFFFFFFEu && networkOrBroadcast(local, mask)) unicast = false;
    }
    ::freeifaddrs(interfaces);
    return unicast;
}

CGvcpDevice::CGvcpDevice(SDeviceIdentity identity, IGvcpBackend& backend, bool anyDestination)
    : m_identity(std::move(identity)), m_backend(backend), m_anyDestination(anyDestination),
      m_epoch(Clock::now()) {}

std::vector<uint8_t> CGvcpDevice::Handle(std::span<const uint8_t> datagram, const SPeer& from, Clock::time_point now) {
    const SCommand command = ParseCommand(datagram);
    if (command.kind == EParse::Ignore)
        return {};
    // The controller's own command counts before the lapse is looked at: it may have waited in
    // the socket while the device was busy.
    Heard(from, now);
    CheckHeartbeat(now);
    if (command.kind == EParse::Malformed)
        return command.AckRequired() ? BuildAck(command.status, command.command, command.requestId, {})
                                     : std::vector<uint8_t>();
    // A client repeats a request whose acknowledge it missed with the same id: a write is not
    // done twice, its first acknowledge goes out again; one still under way is said to be.
    const bool write = command.command == kWriteRegCmd || command.command == kWriteMemCmd;
    if (write) {
        if (SDeferredWrite* deferred = FindDeferred(from, command.requestId, datagram)) {
            deferred->answered = now;
            return command.AckRequired() ? BuildPendingAck(command.requestId, kPendingAckMs)
                                         : std::vector<uint8_t>();
        }
        if (const SCachedAck* cached = FindCached(from, command.requestId, datagram, now))
            return cached->ack;
    }
    m_deferredDone.reset();
    std::vector<uint8_t> ack = Execute(command, from, now);
    if (m_deferredDone) {
        m_deferred.push_back({from, command.requestId, command.command, command.AckRequired(),
                              std::vector<uint8_t>(datagram.begin(), datagram.end()), *m_deferredDone, now});
        m_deferredDone.reset();
        return {};
    }
    if (!command.AckRequired())
        ack.clear();
    if (write && !ack.empty())
        Remember(from, command.requestId, datagram, ack, now);
    return ack;
}

void CGvcpDevice::Heard(const SPeer& from, Clock::time_point now) {
    if (IsController(from) && now > m_lastHeard) m_lastHeard = now;
}

bool CGvcpDevice::CheckHeartbeat(Clock::time_point now) {
    if (!m_controller || now - m_lastHeard <= std::chrono::milliseconds(m_heartbeatMs))
        return false;
    const bool waiting =
        std::any_of(m_deferred.begin(), m_deferred.end(),
                    [this](const SDeferredWrite& write) { return IsController(write.peer); });
    if (waiting) {
        m_lastHeard = now;
        return false;
    }
    Release();
    return true;
}

std::optional<CGvcpDevice::SReply> CGvcpDevice::Complete(uint16_t status, Clock::time_point now) {
    if (m_deferred.empty()) return std::nullopt;
    const SDeferredWrite write = std::move(m_deferred.front());
    m_deferred.pop_front();
    // The client waited for this acknowledge: its heartbeat counts from now.
    Heard(write.peer, now);
    if (!write.ackRequired) return std::nullopt;
    uint8_t payload[4] = {0, 0, 0, 0};
    const bool done = status == kSuccess;
    if (write.command == kWriteMemCmd)
        Put16(payload + 2, done ? write.done : 0);
    else
        Put16(payload + 2, static_cast<uint16_t>(write.done + (done ? 1 : 0)));
    std::vector<uint8_t> ack = BuildAck(status, write.command, write.requestId, payload);
    Remember(write.peer, write.requestId, write.datagram, ack, now);
    return SReply{write.peer, std::move(ack)};
}

std::vector<CGvcpDevice::SReply> CGvcpDevice::DuePendingAcks(Clock::time_point now) {
    std::vector<SReply> due;
    if ((m_gvcpConfiguration & B::kPendingAckEnable) == 0) return due;
    for (SDeferredWrite& write : m_deferred) {
        if (write.ackRequired && now - write.answered >= kPendingAckAfter) {
            write.answered = now;
            due.push_back({write.peer, BuildPendingAck(write.requestId, kPendingAckMs)});
        }
    }
    return due;
}

CGvcpDevice::SDeferredWrite* CGvcpDevice::FindDeferred(const SPeer& from, uint16_t id,
                                                       std::span<const uint8_t> datagram) {
    for (SDeferredWrite& write : m_deferred) {
        if (write.peer == from && write.requestId == id &&
            std::equal(datagram.begin(), datagram.end(), write.datagram.begin(), write.datagram.end()))
            return &write;
    }
    return nullptr;
}

std::vector<uint8_t> CGvcpDevice::DiscoveryBlock() {
    std::vector<uint8_t> block(B::kDiscoveryBlockEnd);
    ReadBootstrap(0, block, SPeer{});
    return block;
}

std::vector<uint8_t> CGvcpDevice::Execute(const SCommand& command, const SPeer& from, Clock::time_point now) {
    const uint16_t id = command.requestId;
    switch (command.command) {
    case kDiscoveryCmd: {
        const std::vector<uint8_t> block = DiscoveryBlock();
        return BuildAck(kSuccess, command.command, id, block);
    }
    case kReadRegCmd: {
        std::vector<uint8_t> values;
        uint16_t status = kSuccess;
        for (const uint32_t address : command.addresses) {
            uint8_t word[4];
            status = address % 4 != 0 ? uint16_t{kBadAlignment} : ReadRange(address, word, from);
            if (status != kSuccess)
                break;
            values.insert(values.end(), word, word + 4);
        }
        return BuildAck(status, command.command, id, values);
    }
    case kWriteRegCmd: {
        uint16_t status = kSuccess;
        uint16_t done = 0;
        for (const SRegisterWrite& write : command.writes) {
            uint8_t word[4];
            Put32(word, write.value);
            size_t written = 0;
            status = write.address % 4 != 0 ? uint16_t{kBadAlignment}
                                             : WriteRange(write.address, word, from, now, written);
            if (status == kDeferred) {
                // The writes after it wait for it: they are not done.
                m_deferredDone = done;
                return {};
            }
            if (status != kSuccess)
                break;
            ++done;
        }
        uint8_t payload[4] = {0, 0, 0, 0};
        Put16(payload + 2, done);
        return BuildAck(status, command.command, id, payload);
    }
    case kReadMemCmd: {
        std::vector<uint8_t> payload(4 + command.count);
        Put32(payload.data(), command.address);
        const uint16_t status =
            ReadRange(command.address, std::span<uint8_t>(payload.data() + 4, command.count), from);
        if (status != kSuccess)
            payload.resize(4);
        return BuildAck(status, command.command, id, payload);
    }
    case kWriteMemCmd: {
        size_t written = 0;
        const uint16_t status = WriteRange(command.address, command.data, from, now, written);
        if (status == kDeferred) {
            m_deferredDone = static_cast<uint16_t>(command.data.size());
            return {};
        }
        uint8_t payload[4] = {0, 0, 0, 0};
        Put16(payload + 2, static_cast<uint16_t>(written));
        return BuildAck(status, command.command, id, payload);
    }
    case kPacketResendCmd:
        // Comes from the client's stream socket, which holds no privilege, so the request is taken
        // from the host the stream goes to (or from the controller): anyone else could have the
        // stream sent again and again, and slow it down, since each request counts as a loss.
        if (command.streamChannel == 0 &&
            (IsController(from) || (m_destination.address != 0 && from.address == m_destination.address)))
            m_backend.ResendPackets(command.blockId, command.firstPacket, command.lastPacket);
        return {};
    default:
        return BuildAck(kNotImplemented, command.command, id, {});
    }
}

bool CGvcpDevice::ReadAllowed(const SPeer& from) const { return !m_exclusive || IsController(from); }

uint16_t CGvcpDevice::ReadRange(uint32_t address, std::span<uint8_t> out, const SPeer& from) {
    if (!ReadAllowed(from))
        return kAccessDenied;
    const uint64_t end = uint64_t{address} + out.size();
    if (address >= B::kEnd)
        return end > 0x100000000ull ? uint16_t{kInvalidAddress} : m_backend.ReadMemory(address, out);
    if (end > B::kEnd)
        return kInvalidAddress;
    return ReadBootstrap(address, out, from);
}

uint16_t CGvcpDevice::WriteRange(uint32_t address, std::span<const uint8_t> in, const SPeer& from,
                                 Clock::time_point now, size_t& written) {
    written = 0;
    const uint64_t end = uint64_t{address} + in.size();
    // Without control only the privilege register may be written, to take control.
    const bool privilegeOnly = address == B::kControlPrivilege && in.size() == 4;
    if (!IsController(from) && !privilegeOnly)
        return kAccessDenied;
    if (address >= B::kEnd) {
        if (end > 0x100000000ull)
            return kInvalidAddress;
        const uint16_t status = m_backend.WriteMemory(address, in);
        if (status == kSuccess)
            written = in.size();
        return status;
    }
    if (end > B::kEnd)
        return kInvalidAddress;
    return WriteBootstrap(address, in, from, now, written);
}

uint16_t CGvcpDevice::ReadBootstrap(uint32_t address, std::span<uint8_t> out, const SPeer& from) {
    for (size_t offset = 0; offset < out.size(); offset += 4) {
        const uint32_t word = address + static_cast<uint32_t>(offset);
        if (const STextField* field = TextFieldAt(word)) {
            std::string text;
            switch (field->start) {
            case B::kManufacturerName: text = m_identity.manufacturer; break;
            case B::kModelName: text = m_identity.model; break;
            case B::kDeviceVersion: text = m_identity.version; break;
            case B::kManufacturerInfo: text = m_identity.manufacturerInfo; break;
            case B::kSerialNumber: text = m_identity.serial; break;
            case B::kUserName: text = m_backend.UserName(); break;
            case B::kFirstUrl: text = m_identity.firstUrl; break;
            default: text = m_identity.secondUrl; break;
            }
            text = FieldText(text, field->length);
            for (uint32_t i = 0; i < 4; ++i) {
                const uint32_t at = word + i - field->start;
                out[offset + i] = at < text.size() ? static_cast<uint8_t>(text[at]) : 0;
            }
            continue;
        }
        const std::optional<uint32_t> value = ReadWord(word, from);
        if (!value && word >= B::kDiscoveryBlockEnd)
            return kInvalidAddress;
        // The block that discovery hands out reads whole, its reserved words as zero.
        Put32(&out[offset], value.value_or(0));
    }
    return kSuccess;
}

std::optional<uint32_t> CGvcpDevice::ReadWord(uint32_t address, const SPeer& from) {
    switch (address) {
    case B::kVersion: return 0x00020000u;
    case B::kDeviceMode: return 0x80000001u; // big-endian registers, transmitter, UTF-8
    case B::kMacHigh: return static_cast<uint32_t>(m_identity.mac >> 32) & 0xFFFF;
    case B::kMacLow: return static_cast<uint32_t>(m_identity.mac);
    case B::kInterfaceCapability: return 0x7u;
    case B::kInterfaceConfiguration: return m_interfaceConfiguration;
    case B::kCurrentIp: return m_identity.address;
    case B::kCurrentSubnet: return 0xFF000000u;
    case B::kCurrentGateway: return 0u;
    case B::kInterfaceCount: return 1u;
    case B::kPersistentIp: return m_persistent[0];
    case B::kPersistentSubnet: return m_persistent[1];
    case B::kPersistentGateway: return m_persistent[2];
    case B::kMessageChannelCount: return 0u;
    case B::kStreamChannelCount: return 1u;
    case B::kActionSignalCount: return 0u;
    case B::kActiveLinks: return 1u;
    case B::kGvspCapability: return 0xC0000000u; // source port registers, 16-bit block ids
    case B::kMessageCapability: return 0u;
    case B::kGvcpCapability: return B::kGvcpCapabilities;
    case B::kHeartbeatTimeout: return m_heartbeatMs;
    case B::kTickFrequencyHigh: return static_cast<uint32_t>(B::kTickFrequency >> 32);
    case B::kTickFrequencyLow: return static_cast<uint32_t>(B::kTickFrequency);
    case B::kTimestampControl: return 0u;
    case B::kTimestampHigh: return static_cast<uint32_t>(m_latchedTimestamp >> 32);
    case B::kTimestampLow: return static_cast<uint32_t>(m_latchedTimestamp);
    case B::kGvcpConfiguration: return m_gvcpConfiguration;
    case B::kPendingTimeout: return 500u;
    case B::kControlPrivilege:
        // Each client learns its own privilege, so that one whose control lapsed sees it gone.
        return IsController(from) ? B::kPrivilegeControl | (m_exclusive ? B::kPrivilegeExclusive : 0u) : 0u;
    case B::kPrimaryPort: return m_controller ? m_controller->port : 0u;
    case B::kPrimaryAddress: return m_controller ? m_controller->address : 0u;
    case B::kStreamPort: return m_destination.port;
    case B::kStreamPacketSize: return m_packetSizeFlags | m_destination.packetSize;
    case B::kStreamPacketDelay: return m_destination.packetDelayTicks;
    case B::kStreamDestination: return m_destination.address;
    case B::kStreamSourcePort: return m_backend.StreamSourcePort();
    case B::kStreamCapability: return 0u;
    case B::kStreamConfiguration: return m_streamConfiguration;
    default: return std::nullopt;
    }
}

uint16_t CGvcpDevice::CheckWritable(uint32_t address) const {
    if (const STextField* field = TextFieldAt(address))
        return field->start == B::kUserName ? kSuccess : kWriteProtect;
    if (Contains(kWritableWords, address))
        return kSuccess;
    if (Contains(kReadOnlyWords, address) || address < B::kDiscoveryBlockEnd)
        return kWriteProtect;
    return kInvalidAddress;
}

uint16_t CGvcpDevice::WriteBootstrap(uint32_t address, std::span<const uint8_t> in, const SPeer& from,
                                     Clock::time_point now, size_t& written) {
    // Every word is checked before any is written, so that a refused write changes nothing.
    for (size_t offset = 0; offset < in.size(); offset += 4) {
        const uint16_t status = CheckWritable(address + static_cast<uint32_t>(offset));
        if (status != kSuccess)
            return status;
    }
    size_t offset = 0;
    while (offset < in.size()) {
        const uint32_t word = address + static_cast<uint32_t>(offset);
        if (const STextField* field = TextFieldAt(word)) {
            // The user name: the written bytes over the current name, up to the field's end.
            std::string name = FieldText(m_backend.UserName(), field->length);
            name.resize(field->length, '\0');
            const size_t at = word - field->start;
            const size_t count = std::min<size_t>(in.size() - offset, field->length - at);
            std::memcpy(name.data() + at, in.data() + offset, count);
            name.resize(std::strlen(name.c_str()));
            const uint16_t status = m_backend.SetUserName(name);
            if (status != kSuccess)
                return status;
            offset += count;
            written = offset;
            continue;
        }
        const uint16_t status = WriteWord(word, Get32(in.data() + offset), from, now);
        if (status != kSuccess)
            return status;
        offset += 4;
        written = offset;
    }
    return kSuccess;
}

uint16_t CGvcpDevice::WriteWord(uint32_t address, uint32_t value, const SPeer& from, Clock::time_point now) {
    SStreamDestination destination = m_destination;
    switch (address) {
    case B::kControlPrivilege:
        return WritePrivilege(value, from, now);
    case B::kHeartbeatTimeout:
        if (value < kMinHeartbeatMs || value > kMaxHeartbeatMs)
            return kInvalidParameter;
        m_heartbeatMs = value;
        return kSuccess;
    case B::kStreamPort:
        // Bits 19..16 choose the network interface; there is one.
        if ((value & 0x000F0000u) != 0)
            return kInvalidParameter;
        destination.port = static_cast<uint16_t>(value);
        SetDestination(destination);
        return kSuccess;
    case B::kStreamPacketSize: {
        // The nearest size the channel can send: within the limits, whole words.
        uint32_t size = std::clamp<uint32_t>(value & B::kPacketSizeMask, kMinPacketSize, kMaxPacketSize);
        destination.packetSize = size & ~3u;
        m_packetSizeFlags = value & B::kPacketSizeFlags;
        SetDestination(destination);
        if ((value & B::kPacketSizeFireTest) != 0)
            m_backend.FireTestPacket();
        return kSuccess;
    }
    case B::kStreamPacketDelay:
        destination.packetDelayTicks = std::min(value, kMaxPacketDelayTicks);
        SetDestination(destination);
        return kSuccess;
    case B::kStreamDestination:
        if (value != 0 && ((!m_anyDestination && !IsLoopback(value)) || !IsUnicast(value)))
            return kInvalidParameter;
        destination.address = value;
        SetDestination(destination);
        return kSuccess;
    case B::kStreamConfiguration:
        // No optional stream feature (multipart, extended ids, ...) is offered; their bits stay clear.
        m_streamConfiguration = 0;
        return kSuccess;
    case B::kInterfaceConfiguration:
        m_interfaceConfiguration = value & 0x7u;
        return kSuccess;
    case B::kPersistentIp: m_persistent[0] = value; return kSuccess;
    case B::kPersistentSubnet: m_persistent[1] = value; return kSuccess;
    case B::kPersistentGateway: m_persistent[2] = value; return kSuccess;
    case B::kGvcpConfiguration:
        // Bit 0 would switch the heartbeat off, which the capabilities do not offer.
        m_gvcpConfiguration = value & ~1u;
        return kSuccess;
    case B::kTimestampControl:
        // Bit 0 (reset) is ignored: the stream channel stamps its frames on the same counter.
        if ((value & 0x2) != 0)
            m_latchedTimestamp =
                static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_epoch).count());
        return kSuccess;
    default:
        return kInvalidAddress;
    }
}

uint16_t CGvcpDevice::WritePrivilege(uint32_t value, const SPeer& from, Clock::time_point now) {
    const bool wanted = (value & (B::kPrivilegeControl | B::kPrivilegeExclusive)) != 0;
    if (IsController(from)) {
        if (wanted)
            m_exclusive = (value & B::kPrivilegeExclusive) != 0;
        else
            Release();
        return kSuccess;
    }
    if (m_controller)
        return kAccessDenied;
    if (wanted) {
        m_controller = from;
        m_exclusive = (value & B::kPrivilegeExclusive) != 0;
        m_lastHeard = now;
    }
    return kSuccess;
}

void CGvcpDevice::Release() {
    m_controller.reset();
    m_exclusive = false;
    m_backend.ControlReleased();
    SStreamDestination destination = m_destination;
    destination.address = 0;
    destination.port = 0;
    SetDestination(destination);
}

void CGvcpDevice::SetDestination(const SStreamDestination& destination) {
    if (destination == m_destination)
        return;
    m_destination = destination;
    m_backend.StreamDestinationChanged(m_destination);
}

const CGvcpDevice::SCachedAck* CGvcpDevice::FindCached(const SPeer& from, uint16_t id,
                                                       std::span<const uint8_t> datagram,
                                                       Clock::time_point now) const {
    for (const SCachedAck& cached : m_recent) {
        if (cached.peer == from && cached.requestId == id && now - cached.when < kRepeatWindow &&
            std::equal(datagram.begin(), datagram.end(), cached.command.begin(), cached.command.end()))
            return &cached;
    }
    return nullptr;
}

void CGvcpDevice::Remember(const SPeer& from, uint16_t id, std::span<const uint8_t> datagram,
                           const std::vector<uint8_t>& ack, Clock::time_point now) {
    // One entry per client: its latest write.
    std::erase_if(m_recent, [&](const SCachedAck& cached) { return cached.peer == from; });
    if (m_recent.size() >= kRecentAcks)
        m_recent.pop_front();
    m_recent.push_back({from, id, std::vector<uint8_t>(datagram.begin(), datagram.end()), ack, now});
}

} // namespace KelvoGige
