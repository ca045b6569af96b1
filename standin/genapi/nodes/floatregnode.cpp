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
        if (m_reg.ConstantLength()) m_reg.FloatLength();
        m_representation = ParseRepresentation(m_desc.Text("Representation", std::string()), PureNumber);
    }

protected:
    double DoGet(bool Verify, bool IgnoreCache) override {
        int64_t length = m_reg.FloatLength();
        uint64_t raw = LoadRaw(m_reg.Read(length, Verify || IgnoreCache), length, m_reg.LittleEndian());
        if (length == 4) {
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
        int64_t length = m_reg.FloatLength();
        uint64_t raw;
        if (length == 4) {
            float f = static_cast<float>(Value);
            uint32_t bits;
            std::memcpy(&bits, &f, sizeof bits);
            raw = bits;
        } else {
            std::memcpy(&raw, &Value, sizeof raw);
        }
        StoreRaw(m_reg.Scratch(length), length, m_reg.LittleEndian(), raw);
        m_reg.WriteScratch(length);
    }
    double DoMin() override { return m_reg.FloatLength() == 4 ? -3.4028234663852886e38 : CFloatBase::DoMin(); }
    double DoMax() override { return m_reg.FloatLength() == 4 ? 3.4028234663852886e38 : CFloatBase::DoMax(); }
    ERepresentation DoRepresentation() override { return m_representation; }

private:
    ERepresentation m_representation = PureNumber;
};

} // namespace

CNodeBase* NewFloatRegNode(CNodeMapImpl& map, const NodeDesc& desc, uint32_t index) {
    return new CFloatRegNode(map, desc, index);
}

} // namespace Engine
} // namespace GenApi
