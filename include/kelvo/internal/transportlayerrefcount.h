#pragma once
// The transport layer's two reference counts: the external references the host's factory holds,
// and one internal reference per live device. The count lock guards them and nothing else; it is
// held for no call but logging.

#include <cstdint>
#include <mutex>

#include <genapi/lock.h>
#include <kelvo/internal/transportlayerdiagnostics.h>
#include <kelvo/log.h>

namespace Kelvo {
namespace Internal {

class TransportLayerRefCount {
public:
    // Returns the new external count.
    uint32_t AddRefExternal() {
        std::lock_guard<GenApi::CLock> guard(m_lock);
        return ++m_externalCount;
    }

    // Returns the remaining use: the external count, plus one while a device lives. A release at 0
    // logs and leaves the count at 0.
    uint32_t ReleaseExternal() {
        std::lock_guard<GenApi::CLock> guard(m_lock);
        if (m_externalCount > 0)
            --m_externalCount;
        else
            LogTrace(TransportLayerLogCategory(), kLogFailure, "ReleaseTL called too often.");
        return m_externalCount + (m_internalCount != 0 ? 1u : 0u);
    }

    // Returns the new internal count.
    uint32_t AddRefInternal() {
        std::lock_guard<GenApi::CLock> guard(m_lock);
        return ++m_internalCount;
    }

    // Returns the remaining internal count. `handBack` is set for the release that leaves both
    // counts at 0 before destruction began: the external count is then raised to 1 for the
    // factory's ReleaseTL, which the caller reaches after this returns, outside the count lock.
    uint32_t ReleaseInternal(bool& handBack) {
        std::lock_guard<GenApi::CLock> guard(m_lock);
        handBack = false;
        if (m_internalCount > 0)
            --m_internalCount;
        else
            LogTrace(TransportLayerLogCategory(), kLogFailure, "ReleaseInternal called too often.");
        // A transport layer being destroyed gives its devices back without handing itself over
        // again: the factory is already deleting it.
        if (m_internalCount == 0 && m_externalCount == 0 && !m_destroying) {
            m_externalCount = 1;
            handBack = true;
        }
        return m_internalCount;
    }

    // From here on no release hands the transport layer back. Counts not at 0 are logged.
    void BeginDestruction() {
        std::lock_guard<GenApi::CLock> guard(m_lock);
        m_destroying = true;
        if (m_internalCount != 0)
            LogTrace(TransportLayerLogCategory(), kLogOddity,
                     "~CTransportLayerBase(): Internal reference count must be 0 when object is destroyed");
        if (m_externalCount != 0)
            LogTrace(TransportLayerLogCategory(), kLogOddity,
                     "~CTransportLayerBase(): External reference count must be 0 when object is destroyed");
    }

private:
    GenApi::CLock m_lock;
    uint32_t m_externalCount = 0;
    uint32_t m_internalCount = 0;
    bool m_destroying = false;
};

} // namespace Internal
} // namespace Kelvo
