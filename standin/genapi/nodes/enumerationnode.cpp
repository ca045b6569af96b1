// <Enumeration>: one of its entries, set by symbolic name or by value; only available entries
// may be chosen.

#include <cmath>

#include "nodes/enumentrynode.h"
#include "nodes/valuesource.h"

namespace GenApi {
namespace Engine {
namespace {

class CEnumerationNode : public CNodeBase, public IEnumeration {
public:
    using CNodeBase::CNodeBase;

    void Resolve() override {
        CNodeBase::Resolve();
        for (const Prop& p : m_desc.props)
            // A missing entry (named by hand) is left out, and the enumeration is not implemented.
            if (p.key == "pEnumEntry" && !p.missing) {
                auto* entry = dynamic_cast<CEnumEntryNode*>(RefTo(p));
                if (!entry) VOVEDO_NODE_THROW(RuntimeException, "'%s' is not an enumeration entry", p.value.c_str());
                m_entries.push_back(entry);
            }
        if (m_entries.empty() && !Dangling()) VOVEDO_NODE_THROW(RuntimeException, "enumeration has no entries");
        m_source.Resolve(*this);
    }

    // IValue
    INode* GetNode() override { return this; }
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override {
        CNodeMapImpl::CAccessScope scope(m_map);
        CheckReadable();
        int64_t v = m_source.Get(Verify, IgnoreCache);
        CEnumEntryNode* e = Find(v);
        if (!e) VOVEDO_NODE_THROW(OutOfRangeException, "value %lld matches no entry", static_cast<long long>(v));
        return gcstring(e->Symbolic());
    }
    void FromString(const gcstring& ValueStr, bool Verify = true) override {
        CNodeMapImpl::CWriteScope scope(m_map);
        CheckWritable();
        CEnumEntryNode* e = nullptr;
        for (CEnumEntryNode* c : m_entries)
            if (c->Symbolic() == ValueStr.str()) e = c;
        if (!e) ThrowNode<InvalidArgumentException>(__LINE__, "'" + ValueStr.str() + "' is not an entry");
        Write(*e, Verify);
    }
    bool IsValueCacheValid() const override {
        CNodeMapImpl::CAccessScope scope(m_map);
        return CacheValid();
    }

    // IEnumeration
    void GetSymbolics(gcstring_vector& Symbolics) override {
        CNodeMapImpl::CAccessScope scope(m_map);
        Symbolics.clear();
        for (CEnumEntryNode* e : m_entries)
            if (IsAvailable(e->AccessMode())) Symbolics.push_back(gcstring(e->Symbolic()));
    }
    void GetEntries(NodeList_t& Entries) override {
        Entries.clear();
        for (CEnumEntryNode* e : m_entries) Entries.push_back(e);
    }
    void SetIntValue(int64_t Value, bool Verify = true) override {
        CNodeMapImpl::CWriteScope scope(m_map);
        CheckWritable();
        CEnumEntryNode* e = Find(Value);
        if (!e) VOVEDO_NODE_THROW(InvalidArgumentException, "value %lld is not an entry", static_cast<long long>(Value));
        Write(*e, Verify);
    }
    int64_t GetIntValue(bool Verify = false, bool IgnoreCache = false) override {
        CNodeMapImpl::CAccessScope scope(m_map);
        CheckReadable();
        return GetInt(Verify, IgnoreCache);
    }
    IEnumEntry* GetEntryByName(const gcstring& Symbolic) override {
        for (CEnumEntryNode* e : m_entries)
            if (e->Symbolic() == Symbolic.str()) return e;
        return nullptr;
    }
    IEnumEntry* GetEntry(int64_t IntValue) override { return Find(IntValue); }
    IEnumEntry* GetCurrentEntry(bool Verify = false, bool IgnoreCache = false) override {
        CNodeMapImpl::CAccessScope scope(m_map);
        CheckReadable();
        return Find(m_source.Get(Verify, IgnoreCache));
    }
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIEnumeration; }

    // Engine side: read as an integer (its value), written by value.
    bool HasInt() const override { return true; }
    int64_t GetInt(bool Verify, bool IgnoreCache) override {
        if (!Shared()) return Read(Verify, IgnoreCache);
        return MemoValue<int64_t>(Verify, IgnoreCache, [this](bool verify, bool ignoreCache) { return Read(verify, ignoreCache); });
    }
    void SetInt(int64_t Value, bool Verify) override { SetIntValue(Value, Verify); }
    // Through a float reference: the current entry's NumericValue; a write picks the available
    // entry with the nearest NumericValue.
    bool HasFloat() const override { return true; }
    double GetFloat(bool Verify, bool IgnoreCache) override {
        CEnumEntryNode* e = Find(GetInt(Verify, IgnoreCache));
        return e ? e->GetNumericValue() : 0.0;
    }
    void SetFloat(double Value, bool Verify) override {
        CEnumEntryNode* best = nullptr;
        for (CEnumEntryNode* e : m_entries)
            if (IsAvailable(e->AccessMode()) &&
                (!best || std::fabs(e->GetNumericValue() - Value) < std::fabs(best->GetNumericValue() - Value)))
                best = e;
        if (!best) VOVEDO_NODE_THROW(AccessException, "no entry is available");
        SetIntValue(best->Value(), Verify);
    }

protected:
    EAccessMode NaturalAccessMode() const override { return m_source.Mode(); }

private:
    int64_t Read(bool Verify, bool IgnoreCache) {
        int64_t v = m_source.Get(Verify, IgnoreCache);
        if (Verify && !Find(v)) VOVEDO_NODE_THROW(OutOfRangeException, "value %lld matches no entry", static_cast<long long>(v));
        return v;
    }
    CEnumEntryNode* Find(int64_t v) const {
        for (CEnumEntryNode* e : m_entries)
            if (e->Value() == v) return e;
        return nullptr;
    }
    void Write(CEnumEntryNode& e, bool Verify) {
        EAccessMode mode = e.AccessMode();
        if (!IsAvailable(mode))
            VOVEDO_NODE_THROW(AccessException, "entry '%s' is not available (access mode %s)", e.Symbolic().c_str(),
                              AccessModeName(mode));
        m_map.Changed(*this);
        m_source.Set(e.Value(), Verify);
    }

    std::vector<CEnumEntryNode*> m_entries;
    CValueSource<int64_t> m_source;
};

} // namespace

CNodeBase* NewEnumerationNode(CNodeMapImpl& map, const NodeDesc& desc, uint32_t index) {
    return new CEnumerationNode(map, desc, index);
}

} // namespace Engine
} // namespace GenApi
