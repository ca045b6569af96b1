#pragma once
// CNodeBase: the elements every node has (names, texts, visibility, access-mode modifiers,
// invalidators, polling) and its place in the dependency graph and callback lists.
// Value node classes derive from it and from their GenApi interface.
#ifndef VOVEDO_GENAPI_ENGINE
#error "engine-private header: only the GenApi library includes it"
#endif

#include <cassert>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <genapi/genapi.h>

#include "nodemapimpl.h"
#include "xml/description.h"

namespace GenApi {
namespace Engine {

using GenICam::AccessException;
using GenICam::GenericException;
using GenICam::InvalidArgumentException;
using GenICam::LogicalErrorException;
using GenICam::OutOfRangeException;
using GenICam::RuntimeException;

// Throws E with "[<node>] <text>" from inside a node, with this line.
#define VOVEDO_NODE_THROW(Type, ...) \
    ThrowNode<::GenICam::Type>(__LINE__, ::GenICam::FormatDescription(__VA_ARGS__))

class CNodeBase : public virtual INode {
public:
    CNodeBase(CNodeMapImpl& map, const NodeDesc& desc, uint32_t index);
    ~CNodeBase() override;
    CNodeBase(const CNodeBase&) = delete;
    CNodeBase& operator=(const CNodeBase&) = delete;

    // Binds references and parses constants once every node exists. Derived classes call it first.
    virtual void Resolve();
    // Adds the graph edges of every reference element; called after all nodes resolved.
    void Link();
    // True when a link the node reads names a missing node: it is not implemented.
    bool Dangling() const { return m_dangling; }

    // IBase / INode
    EAccessMode GetAccessMode() const final;
    gcstring GetName(bool FullQualified = false) const override;
    ENameSpace GetNameSpace() const override;
    EVisibility GetVisibility() const override;
    void InvalidateNode() override;
    bool IsCachable() const override;
    ECachingMode GetCachingMode() const override;
    gcstring GetToolTip() const override;
    gcstring GetDescription() const override;
    gcstring GetDisplayName() const override;
    gcstring GetDeviceName() const override;
    void GetChildren(NodeList_t& Children) const override;
    void GetParents(NodeList_t& Parents) const override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIBase; }
    bool IsStreamable() const override { return m_streamable; }
    bool IsFeature() const override { return m_feature; }
    INodeMap* GetNodeMap() const override { return &m_map; }
    bool GetProperty(const gcstring& PropertyName, gcstring& ValueStr, gcstring& AttributeStr) override;
    bool IsDeprecated() const override { return m_deprecated; }
    void ImposeAccessMode(EAccessMode ImposedAccessMode) override;
    void ImposeVisibility(EVisibility ImposedVisibility) override;
    CallbackHandleType RegisterCallback(CNodeCallback* pCallback) override;
    bool DeregisterCallback(CallbackHandleType hCallback) override;

    // Engine side; the caller holds the map lock. No access checks: the callers' own access modes
    // already include the nodes they read through.
    const std::string& Name() const { return m_desc.name; }
    const NodeDesc& Desc() const { return m_desc; }
    CNodeMapImpl& Map() const { return m_map; }
    EAccessMode AccessMode() const {
        return m_modeCache != _UndefinedAccesMode ? m_modeCache : ComputeAccessMode();
    }
    // Forgets the cached access mode; the graph calls it whenever an input of the mode changed.
    void ResetAccessMode() { m_modeCache = _UndefinedAccesMode; }
    // Forgets what this node found in the current access; the graph calls it when an input changed.
    void ForgetMemo() {
        m_valueAccess = 0;
        m_memo = 0;
    }
    // Works out, once the graph is complete, the caching mode of a node without a cache of its own.
    void SettleCachingMode();
    // Decides, once caching modes are settled, whether the access mode may be cached: not when a
    // flag it depends on reads an uncached register, whose device-side changes nobody announces.
    bool ModeCacheable();
    // Called once the whole graph is linked.
    virtual void Linked() {}
    virtual ECachingMode CachingMode() const { return _UndefinedCachingMode; }
    // Drops this node's own cached value.
    virtual void InvalidateCache() {}
    // Whether a read would be served from caches only (nodes without a cache ask what they read).
    virtual bool CacheValid() const;

    virtual bool HasInt() const { return false; }
    virtual bool HasFloat() const { return false; }
    virtual bool HasString() const { return false; }
    virtual int64_t GetInt(bool Verify, bool IgnoreCache);
    virtual void SetInt(int64_t Value, bool Verify);
    virtual double GetFloat(bool Verify, bool IgnoreCache);
    virtual void SetFloat(double Value, bool Verify);
    virtual std::string GetStr(bool Verify, bool IgnoreCache);
    virtual void SetStr(const std::string& Value, bool Verify);
    // Limits as a reference target sees them (a pValue without own limits forwards these).
    virtual int64_t IntMin() { return INT64_MIN; }
    virtual int64_t IntMax() { return INT64_MAX; }
    virtual int64_t IntInc() { return 1; }
    virtual double FloatMin() { return static_cast<double>(IntMin()); }
    virtual double FloatMax() { return static_cast<double>(IntMax()); }

    // Graph and callbacks.
    void AddDependent(CNodeBase* node);
    const std::vector<CNodeBase*>& Dependents() const { return m_dependents; }
    // Marks the node as reached by that walk over the graph; false when it was already.
    bool Reach(uint64_t walk) {
        if (m_walk == walk) return false;
        m_walk = walk;
        return true;
    }
    bool HasCallbacks() const { return !m_callbacks.empty(); }
    void QueueCallbacks(std::vector<CNodeMapImpl::Pending>& queue, uint64_t epoch);
    // Runs the callback of that handle with the type unless it is running already (re-entry).
    void RunCallback(CallbackHandleType handle, ECallbackType type);
    void DropCallbacks();
    void SetFeature() { m_feature = true; }
    int64_t PollingTime() const { return m_pollingTime; }
    int64_t& PollElapsed() { return m_pollElapsed; }

    void CheckReadable() const;
    void CheckWritable() const;
    // The node a reference element names, or null when absent.
    CNodeBase* Ref(std::string_view key) const;
    CNodeBase* RefTo(const Prop& p) const;
    // Same, but it must be an integer / float / string node.
    CNodeBase* IntRef(std::string_view key) const;
    CNodeBase* IntRefTo(const Prop& p) const;
    CNodeBase* FloatRef(std::string_view key) const;
    // Constants: absent gives the fallback; malformed text throws RuntimeException.
    int64_t IntConst(std::string_view key, int64_t fallback) const;
    double FloatConst(std::string_view key, double fallback) const;
    int64_t ParseIntText(const std::string& text, std::string_view what) const;
    double ParseFloatText(const std::string& text, std::string_view what) const;


    template <class E>
    [[noreturn]] void ThrowNode(unsigned line, const std::string& text) const {
        GenICam::ThrowExceptionText<E>("genapi/nodes", line, "[" + m_desc.name + "] " + text);
    }

protected:
    // The mode from the node's own kind (registers, forwarding, floating), before
    // pIsImplemented / pIsAvailable / pIsLocked / ImposedAccessMode.
    virtual EAccessMode NaturalAccessMode() const { return RO; }

    // The per-access memo (see CNodeMapImpl::CAccessScope). Numbers are int64_t or double, as the
    // node's own type.
    union Number {
        int64_t i;
        double d;
    };
    template <class T>
    static T Load(const Number& n) {
        if constexpr (std::is_same_v<T, double>)
            return n.d;
        else
            return n.i;
    }
    template <class T>
    static void Store(Number& n, T v) {
        if constexpr (std::is_same_v<T, double>)
            n.d = v;
        else
            n.i = v;
    }
    // Only a node that several links read needs its value remembered: a node with one reader is
    // asked as often as that reader is evaluated, which the reader's own memo bounds. So the common
    // path, a feature read through its own register, does not pay for it.
    bool Shared() const { return m_readers > 1; }
    // The value as read(verify, ignoreCache) gives it, once per access: a remembered value serves
    // a read asking for no more freshness (IgnoreCache) and no more checking (Verify) than it had.
    // A read that evaluates again stays at least as fresh as the remembered one, so that reads with
    // different flags cannot take turns evaluating: at most three evaluations per access.
    template <class T, class Read>
    T MemoValue(bool verify, bool ignoreCache, Read&& read) {
        assert(m_map.InAccess()); // an evaluation outside every access would reuse a stale memo
        const uint8_t flags = m_valueAccess == m_map.Access() ? m_valueFlags : 0;
        // Bits: kMemoValue, then kMemoFresh and kMemoChecked; a plain read needs only the first.
        const uint8_t wanted = static_cast<uint8_t>(kMemoValue | (ignoreCache ? kMemoFresh : 0) | (verify ? kMemoChecked : 0));
        if ((flags & wanted) == wanted) return Load<T>(m_value);
        ignoreCache = ignoreCache || (flags & kMemoFresh);
        const T v = read(verify, ignoreCache);
        m_valueAccess = m_map.Access();
        m_valueFlags = static_cast<uint8_t>(kMemoValue | (ignoreCache ? kMemoFresh : 0) | (verify ? kMemoChecked : 0));
        Store(m_value, v);
        return v;
    }
    // A limit (kMemoMin, kMemoMax or kMemoInc) as compute() gives it, once per access.
    template <class T, uint8_t bit, class Compute>
    T MemoLimit(Compute&& compute) {
        Number& slot = bit == kMemoMin ? m_memoMin : bit == kMemoMax ? m_memoMax : m_memoInc;
        const uint64_t access = m_map.Access();
        if (m_memoAccess == access && (m_memo & bit)) return Load<T>(slot);
        const T v = compute();
        Remember(bit);
        Store(slot, v);
        return v;
    }
    enum : uint8_t {
        // m_valueFlags
        kMemoValue = 1,
        kMemoFresh = 2,   // read around the caches
        kMemoChecked = 4, // read with Verify
        // m_memo
        kMemoMin = 1,
        kMemoMax = 2,
        kMemoInc = 4,
        kMemoMode = 8,
        kMemoCacheValid = 16,
    };

    CNodeMapImpl& m_map;
    const NodeDesc& m_desc;
    uint32_t m_index;

private:
    void AddEdge(std::string_view key, CNodeBase* target, bool child);
    bool FlagSet(CNodeBase* flag, bool& unreadable) const;
    EAccessMode ComputeAccessMode() const;
    EAccessMode EvaluateAccessMode() const;
    // Which limits, mode and cache test the memo holds for the current access.
    uint8_t Memo() const {
        assert(m_map.InAccess());
        return m_memoAccess == m_map.Access() ? m_memo : 0;
    }
    // Adds one to them, starting afresh in a new access.
    void Remember(uint8_t bit) const {
        if (m_memoAccess != m_map.Access()) {
            m_memoAccess = m_map.Access();
            m_memo = 0;
        }
        m_memo |= bit;
    }

    struct CallbackEntry {
        CallbackHandleType handle;
        CNodeCallback* callback;
        bool running;
        bool removed; // deregistered while running: destroyed when it returns
    };

    CNodeBase* m_pIsImplemented = nullptr;
    CNodeBase* m_pIsAvailable = nullptr;
    CNodeBase* m_pIsLocked = nullptr;
    EAccessMode m_imposed = RW;
    mutable EAccessMode m_modeCache = _UndefinedAccesMode;
    // The memo: the value with its own access number, so that reading it costs one comparison, and
    // the rest under one number.
    uint64_t m_valueAccess = 0;
    mutable uint64_t m_memoAccess = 0;
    Number m_value{0};
    Number m_memoMin{0};
    Number m_memoMax{0};
    Number m_memoInc{0};
    uint8_t m_valueFlags = 0;
    mutable uint8_t m_memo = 0;
    mutable bool m_memoCacheValid = false;
    mutable EAccessMode m_memoMode = _UndefinedAccesMode;
    bool m_modeCacheable = false;
    int8_t m_modeCacheableMemo = -1;
    ECachingMode m_cachingMemo = _UndefinedCachingMode; // set by SettleCachingMode
    EVisibility m_visibility = Beginner;
    bool m_streamable = false;
    bool m_feature = false;
    bool m_deprecated = false;
    bool m_dangling = false;
    int64_t m_pollingTime = 0;
    int64_t m_pollElapsed = 0;
    std::vector<CNodeBase*> m_children;
    std::vector<CNodeBase*> m_readChildren; // children read for the value (no structural links)
    std::vector<CNodeBase*> m_dependents;
    uint32_t m_readers = 0; // links that read this node, each element counted
    uint64_t m_walk = 0;
    uint64_t m_queuedEpoch = 0;
    std::vector<CallbackEntry> m_callbacks;
};

const char* AccessModeName(EAccessMode mode);
// Truncates toward zero, saturating at the int64 limits; NaN gives 0.
int64_t SaturatedInt(double value);

} // namespace Engine
} // namespace GenApi
