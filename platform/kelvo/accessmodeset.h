#pragma once
// The host's set of access modes for opening a device, passed by value.

#include <cstdint>
#include <initializer_list>

namespace Kelvo {

enum EDeviceAccessMode : uint32_t {
    Control = 0,   // use of the device's features
    Stream = 1,    // grabbing images
    Event = 2,     // receiving events
    Exclusive = 3, // no other application may open the device
    NumAccessModes
};

// A 32-bit set of EDeviceAccessMode bits.
class AccessModeSet {
public:
    AccessModeSet() = default;
    AccessModeSet(EDeviceAccessMode mode) : m_bits(Bit(mode)) {}
    AccessModeSet(std::initializer_list<EDeviceAccessMode> modes) {
        for (EDeviceAccessMode mode : modes)
            m_bits |= Bit(mode);
    }

    bool test(EDeviceAccessMode mode) const noexcept { return (m_bits & Bit(mode)) != 0; }
    AccessModeSet& set(EDeviceAccessMode mode, bool on = true) noexcept {
        m_bits = on ? (m_bits | Bit(mode)) : (m_bits & ~Bit(mode));
        return *this;
    }
    AccessModeSet& reset(EDeviceAccessMode mode) noexcept { return set(mode, false); }
    AccessModeSet& reset() noexcept {
        m_bits = 0;
        return *this;
    }
    bool any() const noexcept { return m_bits != 0; }
    bool none() const noexcept { return m_bits == 0; }
    uint32_t to_ulong() const noexcept { return m_bits; }

    AccessModeSet& operator|=(const AccessModeSet& other) noexcept {
        m_bits |= other.m_bits;
        return *this;
    }
    friend AccessModeSet operator|(AccessModeSet a, const AccessModeSet& b) noexcept { return a |= b; }
    friend bool operator==(const AccessModeSet& a, const AccessModeSet& b) noexcept { return a.m_bits == b.m_bits; }
    friend bool operator!=(const AccessModeSet& a, const AccessModeSet& b) noexcept { return !(a == b); }

private:
    // Modes beyond the 32 bits are ignored rather than shifted out of range.
    static constexpr uint32_t Bit(EDeviceAccessMode mode) noexcept {
        return mode < 32 ? (uint32_t{1} << mode) : 0;
    }
    uint32_t m_bits = 0;
};

} // namespace Kelvo
