// <StringReg>: text in device memory, up to Length bytes, NUL-terminated when shorter.

#include <cstring>

#include "nodes/registeraccess.h"

namespace GenApi {
namespace Engine {
namespace {

class CStringRegNode : public CRegisterNodeT<CStringBase> {
public:
    using CRegisterNodeT::CRegisterNodeT;

    void Resolve() override {
        CStringBase::Resolve();
        ResolveRegister(WriteThrough);
    }

protected:
    std::string DoGet(bool Verify, bool IgnoreCache) override {
        int64_t length = m_reg.Length();
        const uint8_t* bytes = m_reg.Read(length, Verify || IgnoreCache);
        const void* nul = std::memchr(bytes, 0, static_cast<size_t>(length));
        size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - bytes) : static_cast<size_t>(length);
        return std::string(reinterpret_cast<const char*>(bytes), n);
    }
    void DoSet(const std::string& Value, int64_t length, bool) override {
        if (static_cast<int64_t>(Value.size()) > length)
            VOVEDO_NODE_THROW(OutOfRangeException, "text of %zu characters exceeds the register length %lld", Value.size(),
                              static_cast<long long>(length));
        uint8_t* bytes = m_reg.Scratch(length);
        std::memset(bytes, 0, static_cast<size_t>(length));
        std::memcpy(bytes, Value.data(), Value.size());
        m_reg.WriteScratch(length);
    }
    int64_t DoMaxLength() override { return m_reg.Length(); }
};

} // namespace

CNodeBase* NewStringRegNode(CNodeMapImpl& map, const NodeDesc& desc, uint32_t index) {
    return new CStringRegNode(map, desc, index);
}

} // namespace Engine
} // namespace GenApi
