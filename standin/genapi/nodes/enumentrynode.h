#pragma once
// <EnumEntry>: one named value of an Enumeration.
#ifndef VOVEDO_GENAPI_ENGINE
#error "engine-private header: only the GenApi library includes it"
#endif

#include "nodes/valuebase.h"

namespace GenApi {
namespace Engine {

class CEnumEntryNode : public CNodeBase, public IEnumEntry {
public:
    using CNodeBase::CNodeBase;
    void Resolve() override;

    INode* GetNode() override { return this; }
    gcstring ToString(bool = false, bool = false) override { return gcstring(m_symbolic); }
    void FromString(const gcstring&, bool = true) override;
    bool IsValueCacheValid() const override { return true; }
    int64_t GetValue() override { return m_value; }
    gcstring GetSymbolic() const override { return gcstring(m_symbolic); }
    double GetNumericValue() override { return m_numeric; }
    bool IsSelfClearing() override { return m_selfClearing; }
    gcstring GetDisplayName() const override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIEnumEntry; }

    int64_t Value() const { return m_value; }
    const std::string& Symbolic() const { return m_symbolic; }

private:
    int64_t m_value = 0;
    double m_numeric = 0;
    bool m_selfClearing = false;
    std::string m_symbolic;
};

} // namespace Engine
} // namespace GenApi
