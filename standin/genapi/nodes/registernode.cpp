// <Register>: a block of device memory read and written as bytes.

#include <string>
#include <vector>

#include "nodes/registeraccess.h"

namespace GenApi {
namespace Engine {
namespace {

class CRegisterNode : public CRegisterNodeT<CNodeBase> {
public:
    using CRegisterNodeT::CRegisterNodeT;

    INode* GetNode() override { return this; }
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIRegister; }

    void Resolve() override {
        CNodeBase::Resolve();
        ResolveRegister(WriteThrough);
    }

    // Hexadecimal bytes in memory order, "0x" first.
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override {
        CNodeMapImpl::CAccessScope scope(m_map);
        CheckReadable();
        int64_t length = m_reg.Length();
        const uint8_t* bytes = m_reg.Read(length, Verify || IgnoreCache);
        static const char digits[] = "0123456789abcdef";
        std::string text = "0x";
        for (int64_t i = 0; i < length; ++i) {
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
        CNodeMapImpl::CAccessScope scope(m_map);
        return m_reg.Valid();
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
