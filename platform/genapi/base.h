#pragma once
// The root of every GenApi interface, and the access-mode predicates.

#include <genapi/types.h>

namespace GenApi {

class IBase {
public:
    virtual EAccessMode GetAccessMode() const = 0;
    virtual ~IBase();
};

inline bool IsReadable(EAccessMode mode) { return mode == RO || mode == RW; }
inline bool IsWritable(EAccessMode mode) { return mode == WO || mode == RW; }
inline bool IsAvailable(EAccessMode mode) { return mode != NA && mode != NI; }
inline bool IsImplemented(EAccessMode mode) { return mode != NI; }

// The same over a node; a null node is none of these.
inline bool IsReadable(const IBase* p) { return p && IsReadable(p->GetAccessMode()); }
inline bool IsWritable(const IBase* p) { return p && IsWritable(p->GetAccessMode()); }
inline bool IsAvailable(const IBase* p) { return p && IsAvailable(p->GetAccessMode()); }
inline bool IsImplemented(const IBase* p) { return p && IsImplemented(p->GetAccessMode()); }

// Combines two access modes: NI and NA win, RO with WO leaves nothing (NA), otherwise the narrower.
inline EAccessMode Combine(EAccessMode a, EAccessMode b) {
    if (a == NI || b == NI) return NI;
    if (a == NA || b == NA) return NA;
    if ((a == RO && b == WO) || (a == WO && b == RO)) return NA;
    if (a == WO || b == WO) return WO;
    if (a == RO || b == RO) return RO;
    return RW;
}

} // namespace GenApi
