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
        if (m_desc.Find("Bit")) {
            m_lsb = m_msb = IntConst("Bit", 0);
        } else {
            m_lsb = IntConst("LSB", 0);
            m_msb = IntConst("MSB", -1);
            m_msbIsTop = !m_desc.Find("MSB");
        }
        // With <pLength> the field is placed, and checked, at each access.
        if (m_reg.ConstantLength()) Layout(m_reg.IntegerLength());
        m_representation = ParseRepresentation(m_desc.Text("Representation", std::string()), PureNumber);
    }

protected:
    int64_t DoGet(bool Verify, bool IgnoreCache) override {
        int64_t length = m_reg.IntegerLength();
        Field f = Layout(length);
        uint64_t raw = LoadRaw(m_reg.Read(length, Verify || IgnoreCache), length, m_reg.LittleEndian());
        return FieldValue((raw >> f.shift) & f.mask, m_reg.Signed(), f.bits);
    }
    void DoSet(int64_t Value, bool) override {
        int64_t length = m_reg.IntegerLength();
        Field f = Layout(length);
        // Read-modify-write; a write-only register cannot be read, so its other bits come from
        // the cache (or are zero).
        uint64_t raw = 0;
        if (IsReadable(m_reg.DeviceMode()))
            raw = LoadRaw(m_reg.Read(length, false), length, m_reg.LittleEndian());
        else
            raw = LoadRaw(m_reg.Scratch(length), length, m_reg.LittleEndian());
        raw = (raw & ~(f.mask << f.shift)) | ((static_cast<uint64_t>(Value) & f.mask) << f.shift);
        StoreRaw(m_reg.Scratch(length), length, m_reg.LittleEndian(), raw);
        m_reg.WriteScratch(length);
    }
    int64_t DoMin() override { return FieldMin(m_reg.Signed(), Layout(m_reg.IntegerLength()).bits); }
    int64_t DoMax() override { return FieldMax(m_reg.Signed(), Layout(m_reg.IntegerLength()).bits); }
    ERepresentation DoRepresentation() override { return m_representation; }

private:
    struct Field {
        unsigned shift;
        unsigned bits;
        uint64_t mask;
    };

    // Where the field lies in a register of that many bytes; RuntimeException when outside it.
    Field Layout(int64_t length) const {
        int64_t width = 8 * length;
        int64_t lsb = m_lsb, msb = m_msbIsTop ? width - 1 : m_msb;
        if (lsb < 0 || lsb >= width || msb < 0 || msb >= width)
            VOVEDO_NODE_THROW(RuntimeException, "bits %lld..%lld lie outside the register", static_cast<long long>(lsb),
                              static_cast<long long>(msb));
        if (!m_reg.LittleEndian()) {
            lsb = width - 1 - lsb;
            msb = width - 1 - msb;
        }
        if (lsb > msb) std::swap(lsb, msb);
        Field f{static_cast<unsigned>(lsb), static_cast<unsigned>(msb - lsb + 1), 0};
        f.mask = f.bits == 64 ? ~uint64_t(0) : ((uint64_t(1) << f.bits) - 1);
        return f;
    }

    int64_t m_lsb = 0;
    int64_t m_msb = 31;
    bool m_msbIsTop = false; // no <MSB>: the register's top bit
    ERepresentation m_representation = PureNumber;
};

} // namespace

CNodeBase* NewMaskedIntRegNode(CNodeMapImpl& map, const NodeDesc& desc, uint32_t index) {
    return new CMaskedIntRegNode(map, desc, index);
}

} // namespace Engine
} // namespace GenApi
