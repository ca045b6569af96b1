// <MaskedIntReg>: a bit field (<Bit> or <LSB>..<MSB>) of a register. Bit 0 is the least significant
// bit of a little-endian register and the most significant bit of a big-endian one.

#include "nodes/registeraccess.h"

namespace GenApi {
namespace Engine {
namespace {

class CMaskedIntRegNode : public CRegisterNodeT<CIntegerBase> {
public:
    using CRegisterNodeT::CRegisterNodeT;

    void Resolve() override {
        CIntegerBase::Resolve();
        ResolveRegister(WriteThrough);
        m_length = IntConst("Length", 4);
        if (m_length < 1 || m_length > 8) VOVEDO_NODE_THROW(RuntimeException, "integer register length %lld is not 1..8", static_cast<long long>(m_length));
        int64_t width = 8 * m_length;
        int64_t lsb, msb;
        if (m_desc.Find("Bit")) {
            lsb = msb = IntConst("Bit", 0);
        } else {
            lsb = IntConst("LSB", 0);
            msb = IntConst("MSB", width - 1);
        }
        if (lsb < 0 || lsb >= width || msb < 0 || msb >= width)
            VOVEDO_NODE_THROW(RuntimeException, "bits %lld..%lld lie outside the register", static_cast<long long>(lsb),
                              static_cast<long long>(msb));
        if (!m_reg.LittleEndian()) {
            lsb = width - 1 - lsb;
            msb = width - 1 - msb;
        }
        if (lsb > msb) std::swap(lsb, msb);
        m_shift = static_cast<unsigned>(lsb);
        m_bits = static_cast<unsigned>(msb - lsb + 1);
        m_mask = m_bits == 64 ? ~uint64_t(0) : ((uint64_t(1) << m_bits) - 1);
        m_representation = ParseRepresentation(m_desc.Text("Representation", std::string()), PureNumber);
    }

protected:
    int64_t DoGet(bool Verify, bool IgnoreCache) override {
        uint64_t raw = LoadRaw(m_reg.Read(Verify || IgnoreCache), m_length, m_reg.LittleEndian());
        return FieldValue((raw >> m_shift) & m_mask, m_reg.Signed(), m_bits);
    }
    void DoSet(int64_t Value, bool) override {
        // Read-modify-write; a write-only register cannot be read, so its other bits come from
        // the cache (or are zero).
        uint64_t raw = 0;
        if (IsReadable(m_reg.DeviceMode()))
            raw = LoadRaw(m_reg.Read(false), m_length, m_reg.LittleEndian());
        else
            raw = LoadRaw(m_reg.Scratch(), m_length, m_reg.LittleEndian());
        raw = (raw & ~(m_mask << m_shift)) | ((static_cast<uint64_t>(Value) & m_mask) << m_shift);
        StoreRaw(m_reg.Scratch(), m_length, m_reg.LittleEndian(), raw);
        m_reg.WriteScratch();
    }
    int64_t DoMin() override { return FieldMin(m_reg.Signed(), m_bits); }
    int64_t DoMax() override { return FieldMax(m_reg.Signed(), m_bits); }
    ERepresentation DoRepresentation() override { return m_representation; }

private:
    int64_t m_length = 4;
    unsigned m_shift = 0;
    unsigned m_bits = 32;
    uint64_t m_mask = 0xffffffffu;
    ERepresentation m_representation = PureNumber;
};

} // namespace

CNodeBase* NewMaskedIntRegNode(CNodeMapImpl& map, const NodeDesc& desc, uint32_t index) {
    return new CMaskedIntRegNode(map, desc, index);
}

} // namespace Engine
} // namespace GenApi
