// <Integer>: a value of its own or of another node, with limits of its own or forwarded.

#include <algorithm>
#include <sstream>

#include "nodes/valuebase.h"
#include "nodes/valuesource.h"

namespace GenApi {
namespace Engine {
namespace {

// Hands the value and the natural access mode to m_source and answers each limit from a fixed
// order of fallbacks: a referenced node, then a constant, then the node the value comes from, then
// the full int64 range with step 1. Resolve gathers the references and constants once, so it must
// run before the getters. They only choose among what it stored.
class CIntegerNode : public CIntegerBase {
public:
    using CIntegerBase::CIntegerBase;

    void Resolve() override {
        CIntegerBase::Resolve();
        m_source.Resolve(*this);
        m_pMin = IntRef("pMin");
        m_pMax = IntRef("pMax");
        m_pInc = IntRef("pInc");
        // Presence is kept apart from the value, since only an absent element lets the target's
        // own limit through.
        m_hasMin = m_desc.Find("Min") != nullptr;
        m_hasMax = m_desc.Find("Max") != nullptr;
        m_hasInc = m_desc.Find("Inc") != nullptr;
        m_min = IntConst("Min", INT64_MIN);
        m_max = IntConst("Max", INT64_MAX);
        m_inc = IntConst("Inc", 1);
        m_representation = ParseRepresentation(m_desc.Text("Representation", std::string()), PureNumber);
        if (const Prop* p = m_desc.Find("ValidValueSet")) {
            // Blank items are dropped: "1;2;;4" gives 1, 2 and 4. A malformed item throws from
            // ParseIntText.
            std::stringstream list(p->value);
            std::string item;
            while (std::getline(list, item, ';'))
                if (item.find_first_not_of(" \t") != std::string::npos) m_valid.push_back(ParseIntText(item, "ValidValueSet"));
            // A list of blanks counts as no list, so DoValidValues returns null.
            m_hasValid = !m_valid.empty();
        }
    }

protected:
    EAccessMode NaturalAccessMode() const override { return m_source.Mode(); }
    int64_t DoGet(bool Verify, bool IgnoreCache) override { return m_source.Get(Verify, IgnoreCache); }
    void DoSet(int64_t Value, bool Verify) override { m_source.Set(Value, Verify); }

    int64_t DoMin() override {
        // Read at each call, so the limit may move at run time. With <Min> 0 and no <pMin> the
        // result is 0, whatever the target's minimum is.
        if (m_pMin) return m_pMin->GetInt(false, false);
        if (m_hasMin) return m_min;
        CNodeBase* t = m_source.Target();
        return t ? t->IntMin() : INT64_MIN;
    }
    int64_t DoMax() override {
        if (m_pMax) return m_pMax->GetInt(false, false);
        if (m_hasMax) return m_max;
        CNodeBase* t = m_source.Target();
        return t ? t->IntMax() : INT64_MAX;
    }
    int64_t DoInc() override {
        if (m_pInc) return m_pInc->GetInt(false, false);
        if (m_hasInc) return m_inc;
        CNodeBase* t = m_source.Target();
        return t ? t->IntInc() : 1;
    }
    ERepresentation DoRepresentation() override { return m_representation; }
    const int64_autovector_t* DoValidValues() override { return m_hasValid ? &m_valid : nullptr; }

private:
    CValueSource<int64_t> m_source;
    CNodeBase* m_pMin = nullptr;
    CNodeBase* m_pMax = nullptr;
    CNodeBase* m_pInc = nullptr;
    bool m_hasMin = false, m_hasMax = false, m_hasInc = false, m_hasValid = false;
    int64_t m_min = INT64_MIN, m_max = INT64_MAX, m_inc = 1;
    ERepresentation m_representation = PureNumber;
    int64_autovector_t m_valid;
};

} // namespace

CNodeBase* NewIntegerNode(CNodeMapImpl& map, const NodeDesc& desc, uint32_t index) {
    return new CIntegerNode(map, desc, index);
}

} // namespace Engine
} // namespace GenApi
