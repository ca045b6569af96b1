#include "udpsocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace KelvoGige {

namespace {

sockaddr_in SocketAddress(uint32_t address, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address);
    sa.sin_port = htons(port);
    return sa;
}

} // namespace

CUdpSocket::CUdpSocket(uint32_t address, uint16_t port, bool shared) {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0)
        throw std::runtime_error(std::string("cannot create a UDP socket: ") + std::strerror(errno));
    // A stream burst can be large; ask for room to send it without waiting.
    const int sendBuffer = 4 << 20;
    ::setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    // Room for a burst of resend requests beside a client's heartbeat.
    const int receiveBuffer = 1 << 20;
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (shared) {
        const int on = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    }
    sockaddr_in sa = SocketAddress(address, port);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        const int error = errno;
        ::close(m_fd);
        throw std::runtime_error("cannot bind " + AddressText(address) + ":" + std::to_string(port) + ": " +
                                 std::strerror(error));
    }
    socklen_t length = sizeof sa;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &length);
    m_port = ntohs(sa.sin_port);
}

CUdpSocket::~CUdpSocket() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CUdpSocket::SendTo(const SPeer& to, std::span<const uint8_t> data) const {
    const sockaddr_in sa = SocketAddress(to.address, to.port);
    return ::sendto(m_fd, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) ==
           static_cast<ssize_t>(data.size());
}

long CUdpSocket::Receive(std::span<uint8_t> buffer, SPeer& from) const {
    sockaddr_in sa{};
    socklen_t length = sizeof sa;
    const ssize_t n = ::recvfrom(m_fd, buffer.data(), buffer.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&sa), &length);
    if (n < 0)
        return -1;
    from.address = ntohl(sa.sin_addr.s_addr);
    from.port = ntohs(sa.sin_port);
    return static_cast<long>(n);
}

CWakeup::CWakeup() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (m_fd < 0)
        throw std::runtime_error(std::string("cannot create an event: ") + std::strerror(errno));
}

CWakeup::~CWakeup() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void CWakeup::Signal() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_fd, &one, sizeof one);
}

void CWakeup::Clear() const {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(m_fd, &count, sizeof count);
}

std::string AddressText(uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

bool ParseAddress(const std::string& text, uint32_t& address) {
    in_addr parsed{};
    if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return false;
    address = ntohl(parsed.s_addr);
    return true;
}

} // namespace KelvoGige
