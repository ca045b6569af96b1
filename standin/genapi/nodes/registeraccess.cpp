// Register addressing, port access and the byte cache.

#include "nodes/registeraccess.h"

#include <cstring>

namespace GenApi {
namespace Engine {

namespace {
// No real register comes near this; a larger length is a broken document or formula.
constexpr int64_t kMaxRegisterLength = 1 << 20;
} // namespace

void CRegisterAccess::Resolve(CNodeBase& owner, ECachingMode defaultCaching) {
    m_owner = &owner;
    const NodeDesc& d = owner.Desc();
    // The description names "Device" for a register without <pPort>, when there is one.
    m_port = dynamic_cast<CPortNode*>(owner.Ref("pPort"));
    if (!m_port) owner.ThrowNode<RuntimeException>(__LINE__, "register has no <pPort> naming a Port node");

    const std::string& mode = d.Text("AccessMode", std::string("RO"));
    m_mode = mode == "RW" ? RW : mode == "WO" ? WO : RO;
    m_caching = defaultCaching;
    if (const Prop* p = d.Find("Cachable")) {
        if (p->value == "NoCache" || p->value == "No") m_caching = NoCache;
        if (p->value == "WriteAround") m_caching = WriteAround;
        if (p->value == "WriteThrough") m_caching = WriteThrough;
    }
    for (const Prop& p : d.props) {
        if (p.key == "Address")
            // Several Address elements add up; wrap like the pAddress sum rather than overflow.
            m_address = static_cast<int64_t>(static_cast<uint64_t>(m_address) +
                                             static_cast<uint64_t>(owner.ParseIntText(p.value, "Address")));
        else if (p.key == "pAddress")
            m_pAddress.push_back(owner.IntRefTo(p));
        else if (p.key == "pIndex") {
            Indexed ix{owner.IntRefTo(p), nullptr, 0};
            if (!p.attr2.empty())
                ix.pOffset = p.offsetMissing ? owner.Map().MissingNode(p.attr2) : owner.Map().FindNode(p.attr2);
            ix.offset = p.attr.empty() ? -1 : owner.ParseIntText(p.attr, "Offset");
            if (!ix.pOffset && ix.offset < 0) m_addressUsesLength = true;
            m_indexed.push_back(ix);
        }
    }
    m_pLength = owner.IntRef("pLength");
    m_length = owner.IntConst("Length", 4);
    if (!m_pLength && (m_length <= 0 || m_length > kMaxRegisterLength))
        owner.ThrowNode<RuntimeException>(__LINE__, "register length " + std::to_string(m_length) + " is invalid");
    m_littleEndian = d.Text("Endianess", std::string("LittleEndian")) != "BigEndian";
    m_signed = d.Text("Sign", std::string("Unsigned")) == "Signed";
    // Buffers are made on first use, so that a map never holds memory for registers nobody reads.
}

int64_t CRegisterAccess::Address(int64_t length) const {
    uint64_t a = static_cast<uint64_t>(m_address);
    for (CNodeBase* n : m_pAddress) a += static_cast<uint64_t>(n->GetInt(false, false));
    for (const Indexed& ix : m_indexed) {
        int64_t offset = ix.pOffset ? ix.pOffset->GetInt(false, false) : ix.offset >= 0 ? ix.offset : length;
        a += static_cast<uint64_t>(ix.index->GetInt(false, false)) * static_cast<uint64_t>(offset);
    }
    return static_cast<int64_t>(a);
}

int64_t CRegisterAccess::VariableLength() const {
    int64_t n = m_pLength->GetInt(false, false);
    if (n <= 0 || n > kMaxRegisterLength)
        m_owner->ThrowNode<RuntimeException>(__LINE__, "register length " + std::to_string(n) + " is invalid");
    return n;
}

int64_t CRegisterAccess::CheckedIntegerLength() const {
    int64_t n = Length();
    if (n > 8) m_owner->ThrowNode<RuntimeException>(__LINE__, "integer register length " + std::to_string(n) + " is not 1..8");
    return n;
}

int64_t CRegisterAccess::FloatLength() const {
    int64_t n = Length();
    if (n != 4 && n != 8)
        m_owner->ThrowNode<RuntimeException>(__LINE__, "float register length " + std::to_string(n) + " is not 4 or 8");
    return n;
}

const uint8_t* CRegisterAccess::ReadPort(int64_t length, bool ignoreCache) {
    if (static_cast<int64_t>(m_cache.size()) != length) {
        m_cache.assign(static_cast<size_t>(length), 0);
        m_valid = false;
    }
    if (m_valid && !ignoreCache && m_caching != NoCache) return m_cache.data();
    m_valid = false;
    // A port that fills fewer bytes than asked must not leave stale data behind.
    std::memset(m_cache.data(), 0, m_cache.size());
    m_port->Read(m_cache.data(), Address(length), length);
    m_valid = m_caching != NoCache;
    return m_cache.data();
}

uint8_t* CRegisterAccess::Scratch(int64_t length) {
    if (static_cast<int64_t>(m_scratch.size()) != length) m_scratch.assign(static_cast<size_t>(length), 0);
    return m_scratch.data();
}

void CRegisterAccess::WriteScratch(int64_t length) {
    m_valid = false;
    // Scratch(length) is a no-op here when the caller composed the write in it, as it must.
    m_port->Write(Scratch(length), Address(length), length);
    if (m_caching == WriteThrough) {
        m_cache = m_scratch; // same size after the first access: no allocation
        m_valid = true;
    }
}

void CRegisterAccess::SetBytes(const uint8_t* pBuffer, int64_t Length) {
    CNodeMapImpl& map = m_owner->Map();
    CNodeMapImpl::CWriteScope scope(map);
    m_owner->CheckWritable();
    int64_t length = this->Length();
    if (Length < 0 || Length > length || (!pBuffer && Length > 0))
        m_owner->ThrowNode<OutOfRangeException>(__LINE__, std::to_string(Length) + " bytes do not fit the register length " +
                                                              std::to_string(length));
    // Dependents first, so that a write-through cache filled by the write stays valid.
    map.Changed(*m_owner);
    uint8_t* bytes = Scratch(length);
    std::memset(bytes, 0, static_cast<size_t>(length));
    if (Length > 0) std::memcpy(bytes, pBuffer, static_cast<size_t>(Length));
    WriteScratch(length);
}

void CRegisterAccess::GetBytes(uint8_t* pBuffer, int64_t Length, bool ignoreCache) {
    CNodeMapImpl::CAccessScope scope(m_owner->Map());
    m_owner->CheckReadable();
    int64_t length = this->Length();
    if (Length < length || !pBuffer)
        m_owner->ThrowNode<OutOfRangeException>(__LINE__, "buffer of " + std::to_string(Length) +
                                                              " bytes is shorter than the register length " +
                                                              std::to_string(length));
    const uint8_t* bytes = Read(length, ignoreCache);
    std::memcpy(pBuffer, bytes, static_cast<size_t>(length));
    std::memset(pBuffer + length, 0, static_cast<size_t>(Length - length));
}

int64_t CRegisterAccess::LockedLength() const {
    CNodeMapImpl::CAccessScope scope(m_owner->Map());
    return Length();
}

int64_t CRegisterAccess::LockedAddress() const {
    CNodeMapImpl::CAccessScope scope(m_owner->Map());
    return Address(m_addressUsesLength ? Length() : 0);
}

int64_t FieldMin(bool isSigned, unsigned bits) {
    if (!isSigned) return 0;
    return bits >= 64 ? INT64_MIN : -(int64_t(1) << (bits - 1));
}

int64_t FieldMax(bool isSigned, unsigned bits) {
    if (bits >= 64 || (!isSigned && bits == 63)) return INT64_MAX;
    return isSigned ? (int64_t(1) << (bits - 1)) - 1 : (int64_t(1) << bits) - 1;
}

int64_t FieldValue(uint64_t field, bool isSigned, unsigned bits) {
    if (!isSigned || bits >= 64) return static_cast<int64_t>(field);
    uint64_t sign = uint64_t(1) << (bits - 1);
    return static_cast<int64_t>((field ^ sign) - sign);
}

uint64_t LoadBytes(const uint8_t* bytes, int64_t length, bool littleEndian) {
    uint64_t v = 0;
    int64_t n = length > 8 ? 8 : length;
    for (int64_t i = 0; i < n; ++i) {
        uint64_t b = littleEndian ? bytes[i] : bytes[length - 1 - i];
        v |= b << (8 * i);
    }
    return v;
}

void StoreRaw(uint8_t* bytes, int64_t length, bool littleEndian, uint64_t value) {
    for (int64_t i = 0; i < length; ++i) {
        uint8_t b = i < 8 ? static_cast<uint8_t>(value >> (8 * i)) : 0;
        if (littleEndian)
            bytes[i] = b;
        else
            bytes[length - 1 - i] = b;
    }
}

} // namespace Engine
} // namespace GenApi
