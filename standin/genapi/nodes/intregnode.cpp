// <IntReg>: a signed or unsigned integer of 1 to 8 bytes in device memory.

#include "nodes/registeraccess.h"

namespace GenApi {
namespace Engine {
namespace {

// Turns the register's bytes into an integer and back. Resolve binds the register; DoGet then
// reads and decodes, while DoSet encodes into the scratch buffer and sends it. The length is asked
// for at each access because it need not be constant.
class CIntRegNode : public CRegisterNodeT<CIntegerBase> {
public:
    using CRegisterNodeT::CRegisterNodeT;

    void Resolve() override {
        CIntegerBase::Resolve();
        ResolveRegister(WriteThrough);
        // The result is dropped here; a length that is not constant is left to each access.
        if (m_reg.ConstantLength()) m_reg.IntegerLength();
        m_representation = ParseRepresentation(m_desc.Text("Representation", std::string()), PureNumber);
    }

protected:
    int64_t DoGet(bool Verify, bool IgnoreCache) override {
        int64_t length = m_reg.IntegerLength();
        // Either flag alone has the same effect on the read.
        uint64_t raw = LoadRaw(m_reg.Read(length, Verify || IgnoreCache), length, m_reg.LittleEndian());
        return FieldValue(raw, m_reg.Signed(), static_cast<unsigned>(8 * length));
    }
    void DoSet(int64_t Value, bool) override {
        int64_t length = m_reg.IntegerLength();
        // The scratch buffer must be filled before WriteScratch sends it.
        StoreRaw(m_reg.Scratch(length), length, m_reg.LittleEndian(), static_cast<uint64_t>(Value));
        m_reg.WriteScratch(length);
    }
    // The width is in bits: 2 bytes give 16.
    int64_t DoMin() override { return FieldMin(m_reg.Signed(), static_cast<unsigned>(8 * m_reg.IntegerLength())); }
    int64_t DoMax() override { return FieldMax(m_reg.Signed(), static_cast<unsigned>(8 * m_reg.IntegerLength())); }
    ERepresentation DoRepresentation() override { return m_representation; }

private:
    ERepresentation m_representation = PureNumber;
};

} // namespace

CNodeBase* NewIntRegNode(CNodeMapImpl& map, const NodeDesc& desc, uint32_t index) {
    return new CIntRegNode(map, desc, index);
}

} // namespace Engine
} // namespace GenApi
