// <Register>: a block of device memory read and written as bytes.

#include <cstring>

#include "nodes/registeraccess.h"

namespace GenApi {
namespace Engine {
namespace {

class CRegisterValue : public CNodeBase, public IRegister {
public:
    using CNodeBase::CNodeBase;
    INode* GetNode() override { return this; }
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIRegister; }
};

class CRegisterNode : public CRegisterNodeT<CRegisterValue> {
public:
    using CRegisterNodeT::CRegisterNodeT;

    void Resolve() override {
        CRegisterValue::Resolve();
        ResolveRegister(WriteThrough);
    }

    // Hexadecimal bytes in memory order, "0x" first.
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override {
        AutoLock lock(m_map.GetLock());
        CheckReadable();
        const uint8_t* bytes = m_reg.Read(Verify || IgnoreCache);
        static const char digits[] = "0123456789abcdef";
        std::string text = "0x";
        for (int64_t i = 0, n = m_reg.Length(); i < n; ++i) {
            text += digits[bytes[i] >> 4];
            text += digits[bytes[i] & 15];
        }
        return gcstring(text);
    }
    void FromString(const gcstring& ValueStr, bool Verify = true) override {
        std::string s = ValueStr.str();
        if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = s.substr(2);
        if (s.size() % 2) ThrowNode<InvalidArgumentException>(__LINE__, "'" + ValueStr.str() + "' is not a byte string");
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < s.size(); i += 2) {
            int hi = Hex(s[i]), lo = Hex(s[i + 1]);
            if (hi < 0 || lo < 0) ThrowNode<InvalidArgumentException>(__LINE__, "'" + ValueStr.str() + "' is not a byte string");
            bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
        }
        Set(bytes.data(), static_cast<int64_t>(bytes.size()), Verify);
    }
    bool IsValueCacheValid() const override {
        AutoLock lock(m_map.GetLock());
        return m_reg.Valid();
    }
    void Set(const uint8_t* pBuffer, int64_t Length, bool = true) override {
        CNodeMapImpl::CWriteScope scope(m_map);
        CheckWritable();
        int64_t length = m_reg.Length();
        if (Length < 0 || Length > length || (!pBuffer && Length > 0))
            VOVEDO_NODE_THROW(OutOfRangeException, "%lld bytes do not fit the register length %lld", static_cast<long long>(Length),
                              static_cast<long long>(length));
        m_map.Changed(*this);
        uint8_t* bytes = m_reg.Scratch();
        std::memset(bytes, 0, static_cast<size_t>(length));
        if (Length > 0) std::memcpy(bytes, pBuffer, static_cast<size_t>(Length));
        m_reg.WriteScratch();
    }
    void Get(uint8_t* pBuffer, int64_t Length, bool Verify = false, bool IgnoreCache = false) override {
        AutoLock lock(m_map.GetLock());
        CheckReadable();
        int64_t length = m_reg.Length();
        if (Length < length || !pBuffer)
            VOVEDO_NODE_THROW(OutOfRangeException, "buffer of %lld bytes is shorter than the register length %lld",
                              static_cast<long long>(Length), static_cast<long long>(length));
        const uint8_t* bytes = m_reg.Read(Verify || IgnoreCache);
        std::memcpy(pBuffer, bytes, static_cast<size_t>(length));
        std::memset(pBuffer + length, 0, static_cast<size_t>(Length - length));
    }
    int64_t GetLength() override {
        AutoLock lock(m_map.GetLock());
        return m_reg.Length();
    }
    int64_t GetAddress() override {
        AutoLock lock(m_map.GetLock());
        return m_reg.Address();
    }

private:
    static int Hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
};

} // namespace

CNodeBase* NewRegisterNode(CNodeMapImpl& map, const NodeDesc& desc, uint32_t index) {
    return new CRegisterNode(map, desc, index);
}

} // namespace Engine
} // namespace GenApi
