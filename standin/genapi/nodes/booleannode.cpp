// <Boolean>: true when the underlying value equals OnValue; writes OnValue or OffValue.

#include <algorithm>
#include <cctype>

#include "nodes/valuebase.h"

namespace GenApi {
namespace Engine {
namespace {

class CBooleanNode : public CNodeBase, public IBoolean {
public:
    using CNodeBase::CNodeBase;

    void Resolve() override {
        CNodeBase::Resolve();
        m_on = IntConst("OnValue", 1);
        m_off = IntConst("OffValue", 0);
        m_target = IntRef("pValue");
        if (!m_target) {
            const Prop* p = m_desc.Find("Value");
            if (!p) VOVEDO_NODE_THROW(RuntimeException, "has neither <Value> nor <pValue>");
            bool v = false;
            if (!ParseBool(p->value, v)) m_value = ParseIntText(p->value, "Value");
            else m_value = v ? m_on : m_off;
        }
    }

    // IValue
    INode* GetNode() override { return this; }
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override {
        return GetValue(Verify, IgnoreCache) ? "1" : "0";
    }
    void FromString(const gcstring& ValueStr, bool Verify = true) override {
        bool v = false;
        if (!ParseBool(ValueStr.str(), v))
            ThrowNode<InvalidArgumentException>(__LINE__, "'" + ValueStr.str() + "' is not a boolean");
        SetValue(v, Verify);
    }
    bool IsValueCacheValid() const override {
        CNodeMapImpl::CAccessScope scope(m_map);
        return CacheValid();
    }
    // IBoolean
    void SetValue(bool Value, bool Verify = true) override {
        CNodeMapImpl::CWriteScope scope(m_map);
        CheckWritable();
        m_map.Changed(*this);
        int64_t raw = Value ? m_on : m_off;
        if (m_target)
            m_target->SetInt(raw, Verify);
        else
            m_value = raw;
    }
    bool GetValue(bool Verify = false, bool IgnoreCache = false) override {
        CNodeMapImpl::CAccessScope scope(m_map);
        CheckReadable();
        return GetInt(Verify, IgnoreCache) != 0;
    }
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIBoolean; }

    bool HasInt() const override { return true; }
    int64_t GetInt(bool Verify, bool IgnoreCache) override {
        if (!Shared()) return Raw(Verify, IgnoreCache) == m_on ? 1 : 0;
        return MemoValue<int64_t>(Verify, IgnoreCache,
                                  [this](bool verify, bool ignoreCache) { return Raw(verify, ignoreCache) == m_on ? 1 : 0; });
    }
    void SetInt(int64_t Value, bool Verify) override { SetValue(Value != 0, Verify); }
    int64_t IntMin() override { return 0; }
    int64_t IntMax() override { return 1; }

protected:
    EAccessMode NaturalAccessMode() const override { return m_target ? m_target->AccessMode() : RW; }

private:
    int64_t Raw(bool Verify, bool IgnoreCache) { return m_target ? m_target->GetInt(Verify, IgnoreCache) : m_value; }

    static bool ParseBool(const std::string& text, bool& out) {
        std::string s;
        for (char c : text)
            if (!std::isspace(static_cast<unsigned char>(c))) s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (s == "1" || s == "true") return out = true, true;
        if (s == "0" || s == "false") return out = false, true;
        return false;
    }

    CNodeBase* m_target = nullptr;
    int64_t m_value = 0;
    int64_t m_on = 1;
    int64_t m_off = 0;
};

} // namespace

CNodeBase* NewBooleanNode(CNodeMapImpl& map, const NodeDesc& desc, uint32_t index) {
    return new CBooleanNode(map, desc, index);
}

} // namespace Engine
} // namespace GenApi
