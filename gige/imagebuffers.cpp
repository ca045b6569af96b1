#include "imagebuffers.h"

#include <algorithm>

#include <sys/mman.h>

namespace KelvoGige {

std::atomic<size_t> CMappedBuffer::s_processBytes{0};

CMappedBuffer::CMappedBuffer(size_t size, size_t budget) {
    size_t counted = s_processBytes.load();
    do {
        if (size > budget || counted > budget - size) return;
    } while (!s_processBytes.compare_exchange_weak(counted, counted + size));
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) {
        s_processBytes -= size;
        return;
    }
    m_data = static_cast<uint8_t*>(data);
    m_size = size;
}

CMappedBuffer::~CMappedBuffer() {
    if (m_data == nullptr) return;
    ::munmap(m_data, m_size);
    s_processBytes -= m_size;
}

void CBufferDemand::Note(size_t out, Clock::time_point now) {
    if (now - m_since >= kWindow) {
        m_previous = now - m_since >= 2 * kWindow ? 0 : m_current;
        m_current = 0;
        m_since = now;
    }
    m_current = std::max(m_current, out);
}

size_t CBufferDemand::Wanted(Clock::time_point now) const {
    size_t most = std::max(m_current, m_previous);
    if (now - m_since >= 2 * kWindow)
        most = 0;
    else if (now - m_since >= kWindow)
        most = m_current;
    return most + kMinQueued;
}

void CBufferDemand::Reset() {
    *this = CBufferDemand();
}

}  // namespace KelvoGige
