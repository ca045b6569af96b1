// <Category>: a named list of features.

#include "nodes/valuebase.h"

namespace GenApi {
namespace Engine {
namespace {

class CCategoryNode : public CNodeBase, public ICategory {
public:
    using CNodeBase::CNodeBase;

    void Resolve() override {
        CNodeBase::Resolve();
        for (const Prop& p : m_desc.props)
            // A missing entry is left out; loading logged it.
            if (p.key == "pFeature" && !p.missing) {
                auto* value = dynamic_cast<IValue*>(RefTo(p));
                if (!value) VOVEDO_NODE_THROW(RuntimeException, "<pFeature> '%s' is not a feature", p.value.c_str());
                m_features.push_back(value);
            }
    }

    INode* GetNode() override { return this; }
    // A category has no value; its text is empty.
    gcstring ToString(bool = false, bool = false) override {
        CNodeMapImpl::CAccessScope scope(m_map);
        CheckReadable();
        return gcstring();
    }
    void FromString(const gcstring&, bool = true) override {
        CNodeMapImpl::CAccessScope scope(m_map);
        CheckWritable();
    }
    bool IsValueCacheValid() const override { return true; }
    void GetFeatures(FeatureList_t& Features) override {
        CNodeMapImpl::CAccessScope scope(m_map);
        Features = m_features;
    }
    EInterfaceType GetPrincipalInterfaceType() const override { return intfICategory; }

private:
    FeatureList_t m_features;
};

} // namespace

CNodeBase* NewCategoryNode(CNodeMapImpl& map, const NodeDesc& desc, uint32_t index) {
    return new CCategoryNode(map, desc, index);
}

} // namespace Engine
} // namespace GenApi
