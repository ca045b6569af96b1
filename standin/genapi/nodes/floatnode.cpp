// <Float>: a double of its own or of another node, with limits of its own or forwarded.

#include "nodes/valuebase.h"
#include "nodes/valuesource.h"

namespace GenApi {
namespace Engine {
namespace {

class CFloatNode : public CFloatBase {
public:
    using CFloatBase::CFloatBase;

    void Resolve() override {
        CFloatBase::Resolve();
        m_source.Resolve(*this);
        m_pMin = FloatRef("pMin");
        m_pMax = FloatRef("pMax");
        m_pInc = FloatRef("pInc");
        m_hasMin = m_desc.Find("Min") != nullptr;
        m_hasMax = m_desc.Find("Max") != nullptr;
        m_min = FloatConst("Min", -1.7976931348623157e308);
        m_max = FloatConst("Max", 1.7976931348623157e308);
        m_inc = FloatConst("Inc", 0);
        m_representation = ParseRepresentation(m_desc.Text("Representation", std::string()), PureNumber);
    }

protected:
    EAccessMode NaturalAccessMode() const override { return m_source.Mode(); }
    double DoGet(bool Verify, bool IgnoreCache) override { return m_source.Get(Verify, IgnoreCache); }
    void DoSet(double Value, bool Verify) override { m_source.Set(Value, Verify); }
    double DoMin() override {
        if (m_pMin) return m_pMin->GetFloat(false, false);
        if (m_hasMin) return m_min;
        CNodeBase* t = m_source.Target();
        return t ? t->FloatMin() : CFloatBase::DoMin();
    }
    double DoMax() override {
        if (m_pMax) return m_pMax->GetFloat(false, false);
        if (m_hasMax) return m_max;
        CNodeBase* t = m_source.Target();
        return t ? t->FloatMax() : CFloatBase::DoMax();
    }
    double DoInc() override { return m_pInc ? m_pInc->GetFloat(false, false) : m_inc; }
    ERepresentation DoRepresentation() override { return m_representation; }

private:
    CValueSource<double> m_source;
    CNodeBase* m_pMin = nullptr;
    CNodeBase* m_pMax = nullptr;
    CNodeBase* m_pInc = nullptr;
    bool m_hasMin = false, m_hasMax = false;
    double m_min = 0, m_max = 0, m_inc = 0;
    ERepresentation m_representation = PureNumber;
};

} // namespace

CNodeBase* NewFloatNode(CNodeMapImpl& map, const NodeDesc& desc, uint32_t index) {
    return new CFloatNode(map, desc, index);
}

} // namespace Engine
} // namespace GenApi
