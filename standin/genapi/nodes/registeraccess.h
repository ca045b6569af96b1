#pragma once
// What every register-type node shares: address, length, port, device access mode and the
// byte cache. CRegisterNodeT mixes it into a value base class and gives every register-backed
// node the raw-byte IRegister view next to its own value interface.
#ifndef VOVEDO_GENAPI_ENGINE
#error "engine-private header: only the GenApi library includes it"
#endif

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "nodes/portnode.h"
#include "nodes/valuebase.h"

namespace GenApi {
namespace Engine {

class CRegisterAccess {
public:
    void Resolve(CNodeBase& owner, ECachingMode defaultCaching);

    // <AccessMode> (default RO) narrowed by the port's.
    EAccessMode Mode() const { return Combine(m_mode, m_port->AccessMode()); }
    EAccessMode DeviceMode() const { return m_mode; }
    // True without <pLength>: Length() is then the constant checked at load.
    bool ConstantLength() const { return !m_pLength; }
    // The length of one access: <Length>, or the value of <pLength> now (1 byte to 1 MiB, else
    // RuntimeException naming the node). An access takes it once and passes it to every call
    // below, so that a length register changing between two reads cannot size two copies apart.
    // The constant case inline: it is on every read.
    int64_t Length() const { return m_pLength ? VariableLength() : m_length; }
    // Length(), refused unless a 1..8-byte integer / a 4- or 8-byte float can be that long.
    int64_t IntegerLength() const { return !m_pLength && m_length <= 8 ? m_length : CheckedIntegerLength(); }
    int64_t FloatLength() const;
    int64_t Address(int64_t length) const;
    // The register's length bytes: from the cache when valid, else read from the port into a
    // zeroed buffer.
    const uint8_t* Read(int64_t length, bool ignoreCache) {
        if (m_valid && !ignoreCache && m_caching != NoCache && static_cast<int64_t>(m_cache.size()) == length)
            return m_cache.data();
        return ReadPort(length, ignoreCache);
    }
    // A buffer of length bytes to compose a write in.
    uint8_t* Scratch(int64_t length);
    // Writes the length bytes of Scratch(length); the cache keeps them only for WriteThrough.
    void WriteScratch(int64_t length);
    void Invalidate() { m_valid = false; }
    // The raw-byte IRegister calls, with the owner's lock, access checks and change handling.
    void SetBytes(const uint8_t* pBuffer, int64_t length);
    void GetBytes(uint8_t* pBuffer, int64_t length, bool ignoreCache);
    int64_t LockedLength() const;
    int64_t LockedAddress() const;
    bool Valid() const { return m_valid && m_caching != NoCache; }
    ECachingMode Caching() const { return m_caching; }
    bool LittleEndian() const { return m_littleEndian; }
    bool Signed() const { return m_signed; }

private:
    int64_t VariableLength() const;
    int64_t CheckedIntegerLength() const;
    const uint8_t* ReadPort(int64_t length, bool ignoreCache);

    struct Indexed {
        CNodeBase* index;
        CNodeBase* pOffset;
        int64_t offset;
    };

    CNodeBase* m_owner = nullptr;
    CPortNode* m_port = nullptr;
    EAccessMode m_mode = RO;
    ECachingMode m_caching = WriteThrough;
    int64_t m_address = 0;
    std::vector<CNodeBase*> m_pAddress;
    std::vector<Indexed> m_indexed;
    bool m_addressUsesLength = false; // a pIndex without Offset steps by the length
    int64_t m_length = 4;
    CNodeBase* m_pLength = nullptr;
    bool m_littleEndian = true;
    bool m_signed = false;
    bool m_valid = false;
    std::vector<uint8_t> m_cache;
    std::vector<uint8_t> m_scratch;
};

// Limits of a bits-wide integer field (1..64 bits).
int64_t FieldMin(bool isSigned, unsigned bits);
int64_t FieldMax(bool isSigned, unsigned bits);
// Sign-extends a bits-wide field when signed.
int64_t FieldValue(uint64_t field, bool isSigned, unsigned bits);

// Little/big-endian load and store of up to 8 bytes.
uint64_t LoadBytes(const uint8_t* bytes, int64_t length, bool littleEndian);
inline uint64_t LoadRaw(const uint8_t* bytes, int64_t length, bool littleEndian) {
    // The common register on a little-endian host, inline: it is on every read.
    if constexpr (std::endian::native == std::endian::little)
        if (littleEndian && length == 4) {
            uint32_t v;
            std::memcpy(&v, bytes, 4);
            return v;
        }
    return LoadBytes(bytes, length, littleEndian);
}
void StoreRaw(uint8_t* bytes, int64_t length, bool littleEndian, uint64_t value);

template <class Base>
class CRegisterNodeT : public Base, public IRegister {
public:
    using Base::Base;

    // IRegister; the value interface of Base stays the principal one.
    void Set(const uint8_t* pBuffer, int64_t Length, bool = true) override { m_reg.SetBytes(pBuffer, Length); }
    void Get(uint8_t* pBuffer, int64_t Length, bool Verify = false, bool IgnoreCache = false) override {
        m_reg.GetBytes(pBuffer, Length, Verify || IgnoreCache);
    }
    int64_t GetLength() override { return m_reg.LockedLength(); }
    int64_t GetAddress() override { return m_reg.LockedAddress(); }

protected:
    void ResolveRegister(ECachingMode defaultCaching) { m_reg.Resolve(*this, defaultCaching); }
    EAccessMode NaturalAccessMode() const override { return m_reg.Mode(); }
    void InvalidateCache() override { m_reg.Invalidate(); }
    bool CacheValid() const override { return m_reg.Valid(); }
    ECachingMode CachingMode() const override { return m_reg.Caching(); }

    CRegisterAccess m_reg;
};

} // namespace Engine
} // namespace GenApi
