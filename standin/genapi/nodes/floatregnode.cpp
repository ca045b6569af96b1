// <FloatReg>: an IEEE-754 single (4 bytes) or double (8 bytes) in device memory.

#include <cstring>

#include "nodes/registeraccess.h"

namespace GenApi {
namespace Engine {
namespace {

class CFloatRegNode : public CRegisterNodeT<CFloatBase> {
public:
    using CRegisterNodeT::CRegisterNodeT;

    void Resolve() override {
        CFloatBase::Resolve();
        // Devices often round what is written, so by default only values read are cached.
        ResolveRegister(WriteAround);
        m_length = IntConst("Length", 4);
        if (m_length != 4 && m_length != 8) VOVEDO_NODE_THROW(RuntimeException, "float register length %lld is not 4 or 8", static_cast<long long>(m_length));
        m_representation = ParseRepresentation(m_desc.Text("Representation", std::string()), PureNumber);
    }

protected:
    double DoGet(bool Verify, bool IgnoreCache) override {
        uint64_t raw = LoadRaw(m_reg.Read(Verify || IgnoreCache), m_length, m_reg.LittleEndian());
        if (m_length == 4) {
            uint32_t bits = static_cast<uint32_t>(raw);
            float f;
            std::memcpy(&f, &bits, sizeof f);
            return f;
        }
        double d;
        std::memcpy(&d, &raw, sizeof d);
        return d;
    }
    void DoSet(double Value, bool) override {
        uint64_t raw;
        if (m_length == 4) {
            float f = static_cast<float>(Value);
            uint32_t bits;
            std::memcpy(&bits, &f, sizeof bits);
            raw = bits;
        } else {
            std::memcpy(&raw, &Value, sizeof raw);
        }
        StoreRaw(m_reg.Scratch(), m_length, m_reg.LittleEndian(), raw);
        m_reg.WriteScratch();
    }
    double DoMin() override { return m_length == 4 ? -3.4028234663852886e38 : CFloatBase::DoMin(); }
    double DoMax() override { return m_length == 4 ? 3.4028234663852886e38 : CFloatBase::DoMax(); }
    ERepresentation DoRepresentation() override { return m_representation; }

private:
    int64_t m_length = 4;
    ERepresentation m_representation = PureNumber;
};

} // namespace

CNodeBase* NewFloatRegNode(CNodeMapImpl& map, const NodeDesc& desc, uint32_t index) {
    return new CFloatRegNode(map, desc, index);
}

} // namespace Engine
} // namespace GenApi
