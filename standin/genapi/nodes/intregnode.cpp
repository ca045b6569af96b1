// <IntReg>: a signed or unsigned integer of 1 to 8 bytes in device memory.

#include "nodes/registeraccess.h"

namespace GenApi {
namespace Engine {
namespace {

class CIntRegNode : public CRegisterNodeT<CIntegerBase> {
public:
    using CRegisterNodeT::CRegisterNodeT;

    void Resolve() override {
        CIntegerBase::Resolve();
        ResolveRegister(WriteThrough);
        m_length = IntConst("Length", 4);
        if (m_length < 1 || m_length > 8) VOVEDO_NODE_THROW(RuntimeException, "integer register length %lld is not 1..8", static_cast<long long>(m_length));
        m_representation = ParseRepresentation(m_desc.Text("Representation", std::string()), PureNumber);
    }

protected:
    int64_t DoGet(bool Verify, bool IgnoreCache) override {
        uint64_t raw = LoadRaw(m_reg.Read(Verify || IgnoreCache), m_length, m_reg.LittleEndian());
        return FieldValue(raw, m_reg.Signed(), static_cast<unsigned>(8 * m_length));
    }
    void DoSet(int64_t Value, bool) override {
        StoreRaw(m_reg.Scratch(), m_length, m_reg.LittleEndian(), static_cast<uint64_t>(Value));
        m_reg.WriteScratch();
    }
    int64_t DoMin() override { return FieldMin(m_reg.Signed(), static_cast<unsigned>(8 * m_length)); }
    int64_t DoMax() override { return FieldMax(m_reg.Signed(), static_cast<unsigned>(8 * m_length)); }
    ERepresentation DoRepresentation() override { return m_representation; }

private:
    int64_t m_length = 4;
    ERepresentation m_representation = PureNumber;
};

} // namespace

CNodeBase* NewIntRegNode(CNodeMapImpl& map, const NodeDesc& desc, uint32_t index) {
    return new CIntRegNode(map, desc, index);
}

} // namespace Engine
} // namespace GenApi
