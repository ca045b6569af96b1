#pragma once
// A UDP socket bound to one IPv4 address, and an event that wakes a poll.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "gvcpdevice.h"

namespace KelvoGige {

class CUdpSocket {
public:
    // Binds to address:port (port 0: any); std::runtime_error naming the address on failure.
    // `shared`: other sockets may bind the same address and port (for broadcast listeners).
    CUdpSocket(uint32_t address, uint16_t port, bool shared = false);
    ~CUdpSocket();
    CUdpSocket(const CUdpSocket&) = delete;
    CUdpSocket& operator=(const CUdpSocket&) = delete;

    int Fd() const { return m_fd; }
    uint16_t LocalPort() const { return m_port; }
    // Sends one datagram; false when the system refused it (the caller decides whether that matters).
    bool SendTo(const SPeer& to, std::span<const uint8_t> data) const;
    // Receives one datagram into `buffer` without blocking; its full size (which may exceed the
    // buffer, the rest being cut), or -1 when none is waiting.
    long Receive(std::span<uint8_t> buffer, SPeer& from) const;

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

// An eventfd: Signal from any thread, poll its Fd.
class CWakeup {
public:
    CWakeup();
    ~CWakeup();
    CWakeup(const CWakeup&) = delete;
    CWakeup& operator=(const CWakeup&) = delete;
    int Fd() const { return m_fd; }
    void Signal();
    // Takes back every signal so far.
    void Clear() const;

private:
    int m_fd = -1;
};

// "127.0.1.1" for 0x7F000101; ParseAddress is its inverse (false for anything else).
std::string AddressText(uint32_t address);
bool ParseAddress(const std::string& text, uint32_t& address);

} // namespace KelvoGige
