// <String>: text of its own (<Value>) or of another string node (<pValue>).

#include "nodes/valuebase.h"

namespace GenApi {
namespace Engine {
namespace {

class CStringNode : public CStringBase {
public:
    using CStringBase::CStringBase;

    void Resolve() override {
        CStringBase::Resolve();
        if (const Prop* p = m_desc.Find("pValue")) {
            m_target = RefTo(*p);
            if (!m_target->HasString()) VOVEDO_NODE_THROW(RuntimeException, "<pValue> '%s' is not a string node", p->value.c_str());
        } else {
            m_value = m_desc.Text("Value", std::string());
        }
    }

protected:
    EAccessMode NaturalAccessMode() const override { return m_target ? m_target->AccessMode() : RW; }
    std::string DoGet(bool Verify, bool IgnoreCache) override {
        return m_target ? m_target->GetStr(Verify, IgnoreCache) : m_value;
    }
    void DoSet(const std::string& Value, int64_t, bool Verify) override {
        if (m_target)
            m_target->SetStr(Value, Verify);
        else
            m_value = Value;
    }
    int64_t DoMaxLength() override {
        if (m_target) return dynamic_cast<IString*>(m_target)->GetMaxLength();
        return INT64_MAX;
    }

private:
    CNodeBase* m_target = nullptr;
    std::string m_value;
};

} // namespace

CNodeBase* NewStringNode(CNodeMapImpl& map, const NodeDesc& desc, uint32_t index) {
    return new CStringNode(map, desc, index);
}

} // namespace Engine
} // namespace GenApi
