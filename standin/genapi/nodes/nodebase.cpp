// The shared elements of every node: texts, visibility, access-mode modifiers, invalidators,
// dependency graph and callbacks.

#include "nodes/nodebase.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cmath>

namespace GenApi {
namespace Engine {

const char* AccessModeName(EAccessMode mode) {
    switch (mode) {
    case NI: return "NI";
    case NA: return "NA";
    case WO: return "WO";
    case RO: return "RO";
    case RW: return "RW";
    default: return "undefined";
    }
}

namespace {

EAccessMode ParseAccessMode(const std::string& s, EAccessMode fallback) {
    if (s == "RW") return RW;
    if (s == "RO") return RO;
    if (s == "WO") return WO;
    if (s == "NA") return NA;
    if (s == "NI") return NI;
    return fallback;
}

EVisibility ParseVisibility(const std::string& s) {
    if (s == "Expert") return Expert;
    if (s == "Guru") return Guru;
    if (s == "Invisible") return Invisible;
    return Beginner;
}

const std::string kEmpty;

} // namespace

CNodeBase::CNodeBase(CNodeMapImpl& map, const NodeDesc& desc, uint32_t index)
    : m_map(map), m_desc(desc), m_index(index) {}

CNodeBase::~CNodeBase() { DropCallbacks(); }

void CNodeBase::Resolve() {
    for (const Prop& p : m_desc.props)
        if ((p.missing && IsUsedReference(p.key)) || p.offsetMissing) m_dangling = true;
    m_pIsImplemented = IntRef("pIsImplemented");
    m_pIsAvailable = IntRef("pIsAvailable");
    m_pIsLocked = IntRef("pIsLocked");
    if (const Prop* p = m_desc.Find("ImposedAccessMode")) m_imposed = ParseAccessMode(p->value, RW);
    m_visibility = ParseVisibility(m_desc.Text("Visibility", kEmpty));
    m_streamable = m_desc.Text("Streamable", kEmpty) == "Yes";
    m_deprecated = m_desc.Text("IsDeprecated", kEmpty) == "Yes";
    m_pollingTime = std::max<int64_t>(0, IntConst("PollingTime", 0));
}

void CNodeBase::Link() {
    for (const Prop& p : m_desc.props) {
        if (!IsReference(p.key) || p.key == "pFeature" || p.key == "pError") continue;
        // A dangling link has no edge: nothing is there to read, or to tell of a change.
        if (!p.missing) AddEdge(p.key, RefTo(p), true);
        // A pOffset is read like its pIndex, but is no child of its own.
        if (!p.attr2.empty() && !p.offsetMissing) AddEdge(p.key, m_map.FindNode(p.attr2), false);
    }
    if (m_pollingTime > 0) m_pollElapsed = 0;
}

void CNodeBase::AddEdge(std::string_view key, CNodeBase* target, bool child) {
    if (child) m_children.push_back(target);
    if (!IsStructuralReference(key)) {
        m_readChildren.push_back(target);
        ++target->m_readers;
    }
    // A selector's change reaches the features it selects; every other reference makes this node
    // depend on the target.
    if (key == "pSelected")
        AddDependent(target);
    else
        target->AddDependent(this);
}

EAccessMode CNodeBase::GetAccessMode() const {
    CNodeMapImpl::CAccessScope scope(m_map);
    return AccessMode();
}

bool CNodeBase::FlagSet(CNodeBase* flag, bool& unreadable) const {
    EAccessMode m = flag->AccessMode();
    if (!IsReadable(m)) {
        unreadable = true;
        return false;
    }
    return flag->GetInt(false, false) != 0;
}

bool CNodeBase::ModeCacheable() {
    if (m_modeCacheableMemo >= 0) return m_modeCacheableMemo != 0;
    bool cacheable = true;
    for (CNodeBase* flag : {m_pIsImplemented, m_pIsAvailable, m_pIsLocked})
        if (flag && flag->GetCachingMode() == NoCache) cacheable = false;
    // Registers' own modes never depend on values; what they read for their address does not matter.
    for (CNodeBase* c : m_readChildren)
        if (!c->ModeCacheable()) cacheable = false;
    m_modeCacheableMemo = cacheable ? 1 : 0;
    m_modeCacheable = cacheable;
    return cacheable;
}

// A mode that may be cached is kept until an input changes, not-implemented and not-available
// included; one that may not (a flag reads an uncached register) is still worked out once per
// access. Flags and the value both reading the node below would otherwise cost 3^depth.
EAccessMode CNodeBase::ComputeAccessMode() const {
    if (m_modeCacheable) return m_modeCache = EvaluateAccessMode();
    if (Memo() & kMemoMode) return m_memoMode;
    const EAccessMode mode = EvaluateAccessMode();
    Remember(kMemoMode);
    m_memoMode = mode;
    return mode;
}

EAccessMode CNodeBase::EvaluateAccessMode() const {
    if (m_dangling) return NI;
    bool unreadable = false;
    if (m_pIsImplemented && !FlagSet(m_pIsImplemented, unreadable)) return unreadable ? NA : NI;
    if (m_pIsAvailable && !FlagSet(m_pIsAvailable, unreadable)) return NA;
    EAccessMode mode = NaturalAccessMode();
    if (m_pIsLocked) {
        if (FlagSet(m_pIsLocked, unreadable)) mode = Combine(mode, RO);
        if (unreadable) return NA;
    }
    return Combine(mode, m_imposed);
}

void CNodeBase::CheckReadable() const {
    EAccessMode m = AccessMode();
    if (!IsReadable(m)) VOVEDO_NODE_THROW(AccessException, "node is not readable (access mode %s)", AccessModeName(m));
}

void CNodeBase::CheckWritable() const {
    EAccessMode m = AccessMode();
    if (!IsWritable(m)) VOVEDO_NODE_THROW(AccessException, "node is not writable (access mode %s)", AccessModeName(m));
}

gcstring CNodeBase::GetName(bool FullQualified) const {
    if (!FullQualified) return gcstring(m_desc.name);
    return gcstring((GetNameSpace() == Standard ? "Std::" : "Cust::") + m_desc.name);
}

ENameSpace CNodeBase::GetNameSpace() const { return m_desc.nameSpace == "Standard" ? Standard : Custom; }

EVisibility CNodeBase::GetVisibility() const {
    AutoLock lock(m_map.GetLock()); // ImposeVisibility may change it at any time
    return m_visibility;
}

void CNodeBase::InvalidateNode() {
    CNodeMapImpl::CWriteScope scope(m_map);
    m_map.Changed(*this);
}

bool CNodeBase::IsCachable() const { return GetCachingMode() != NoCache; }

ECachingMode CNodeBase::GetCachingMode() const {
    ECachingMode own = CachingMode();
    return own != _UndefinedCachingMode ? own : m_cachingMemo;
}

// Nodes without a cache of their own take the most cautious mode of what they read. The read
// graph has no cycles and never changes, so the map works it out once, before any thread may ask.
void CNodeBase::SettleCachingMode() {
    if (CachingMode() != _UndefinedCachingMode || m_cachingMemo != _UndefinedCachingMode) return;
    ECachingMode result = WriteThrough;
    for (CNodeBase* child : m_readChildren) {
        child->SettleCachingMode();
        ECachingMode m = child->GetCachingMode();
        if (m == NoCache) {
            result = NoCache;
            break;
        }
        if (m == WriteAround) result = WriteAround;
    }
    m_cachingMemo = result;
}

gcstring CNodeBase::GetToolTip() const { return gcstring(m_desc.Text("ToolTip", kEmpty)); }
gcstring CNodeBase::GetDescription() const { return gcstring(m_desc.Text("Description", kEmpty)); }
gcstring CNodeBase::GetDisplayName() const {
    const Prop* p = m_desc.Find("DisplayName");
    return gcstring(p && !p->value.empty() ? p->value : m_desc.name);
}
gcstring CNodeBase::GetDeviceName() const { return m_map.GetDeviceName(); }

void CNodeBase::GetChildren(NodeList_t& Children) const {
    AutoLock lock(m_map.GetLock());
    Children.clear();
    for (CNodeBase* c : m_children) Children.push_back(c);
}

void CNodeBase::GetParents(NodeList_t& Parents) const {
    AutoLock lock(m_map.GetLock());
    Parents.clear();
    for (CNodeBase* d : m_dependents) Parents.push_back(d);
}

bool CNodeBase::GetProperty(const gcstring& PropertyName, gcstring& ValueStr, gcstring& AttributeStr) {
    ValueStr.clear();
    AttributeStr.clear();
    bool found = false;
    if (PropertyName == "Name") {
        ValueStr = gcstring(m_desc.name);
        return true;
    }
    if (PropertyName == "NameSpace") {
        ValueStr = gcstring(m_desc.nameSpace);
        return !m_desc.nameSpace.empty();
    }
    for (const Prop& p : m_desc.props) {
        if (PropertyName != p.key.c_str()) continue;
        if (found) {
            ValueStr += '\t';
            AttributeStr += '\t';
        }
        ValueStr += p.value.c_str();
        AttributeStr += p.attr.c_str();
        found = true;
    }
    return found;
}

void CNodeBase::ImposeAccessMode(EAccessMode ImposedAccessMode) {
    CNodeMapImpl::CWriteScope scope(m_map);
    m_imposed = Combine(m_imposed, ImposedAccessMode);
    m_map.Changed(*this); // nodes forwarding to this one cache its mode too
}

void CNodeBase::ImposeVisibility(EVisibility ImposedVisibility) {
    AutoLock lock(m_map.GetLock());
    if (ImposedVisibility != _UndefinedVisibility && ImposedVisibility > m_visibility) m_visibility = ImposedVisibility;
}

CallbackHandleType CNodeBase::RegisterCallback(CNodeCallback* pCallback) {
    if (!pCallback) VOVEDO_NODE_THROW(InvalidArgumentException, "null callback");
    AutoLock lock(m_map.GetLock());
    CallbackHandleType h = NewCallbackHandle(this);
    m_callbacks.push_back(CallbackEntry{h, pCallback, false, false});
    return h;
}

bool CNodeBase::DeregisterCallback(CallbackHandleType hCallback) {
    CNodeCallback* victim = nullptr;
    {
        AutoLock lock(m_map.GetLock());
        auto it = std::find_if(m_callbacks.begin(), m_callbacks.end(),
                               [&](const CallbackEntry& e) { return e.handle == hCallback && !e.removed; });
        if (it == m_callbacks.end()) return false;
        ForgetCallbackHandle(hCallback);
        if (it->running) {
            // A callback removing itself: it is still on the stack.
            it->removed = true;
            return true;
        }
        victim = it->callback;
        m_callbacks.erase(it);
    }
    victim->Destroy();
    return true;
}

void CNodeBase::DropCallbacks() {
    for (CallbackEntry& e : m_callbacks) {
        if (!e.removed) ForgetCallbackHandle(e.handle);
        e.callback->Destroy();
    }
    m_callbacks.clear();
}

void CNodeBase::QueueCallbacks(std::vector<CNodeMapImpl::Pending>& queue, uint64_t epoch) {
    if (m_queuedEpoch == epoch) return;
    m_queuedEpoch = epoch;
    for (const CallbackEntry& e : m_callbacks)
        if (!e.removed) queue.push_back(CNodeMapImpl::Pending{this, e.handle});
}

void CNodeBase::RunCallback(CallbackHandleType handle, ECallbackType type) {
    // Looked up again: an earlier callback may have removed this one.
    CNodeCallback* cb = nullptr;
    size_t i = 0;
    {
        AutoLock lock(m_map.GetLock());
        for (; i < m_callbacks.size(); ++i)
            if (m_callbacks[i].handle == handle) break;
        if (i == m_callbacks.size() || m_callbacks[i].running || m_callbacks[i].removed) return;
        m_callbacks[i].running = true;
        cb = m_callbacks[i].callback;
    }
    struct Reset {
        CNodeBase* node;
        CallbackHandleType handle;
        ~Reset() {
            CNodeCallback* victim = nullptr;
            {
                AutoLock lock(node->m_map.GetLock());
                auto& list = node->m_callbacks;
                for (auto it = list.begin(); it != list.end(); ++it) {
                    if (it->handle != handle) continue;
                    it->running = false;
                    if (it->removed) {
                        victim = it->callback;
                        list.erase(it);
                    }
                    break;
                }
            }
            if (victim) victim->Destroy();
        }
    } reset{this, handle};
    (*cb)(type);
}

void CNodeBase::AddDependent(CNodeBase* node) {
    if (std::find(m_dependents.begin(), m_dependents.end(), node) == m_dependents.end()) m_dependents.push_back(node);
}

bool CNodeBase::CacheValid() const {
    if (Memo() & kMemoCacheValid) return m_memoCacheValid;
    bool valid = true;
    for (CNodeBase* c : m_readChildren)
        if (!c->CacheValid()) {
            valid = false;
            break;
        }
    Remember(kMemoCacheValid);
    m_memoCacheValid = valid;
    return valid;
}

int64_t SaturatedInt(double v) {
    if (!(v == v)) return 0;
    if (v >= 9.2233720368547758e18) return INT64_MAX;
    if (v <= -9.2233720368547758e18) return INT64_MIN;
    return static_cast<int64_t>(v);
}

int64_t CNodeBase::GetInt(bool Verify, bool IgnoreCache) {
    if (HasFloat()) return SaturatedInt(GetFloat(Verify, IgnoreCache));
    VOVEDO_NODE_THROW(LogicalErrorException, "node has no integer value");
}
void CNodeBase::SetInt(int64_t Value, bool Verify) {
    if (HasFloat()) return SetFloat(static_cast<double>(Value), Verify);
    VOVEDO_NODE_THROW(LogicalErrorException, "node has no integer value");
}
double CNodeBase::GetFloat(bool Verify, bool IgnoreCache) {
    if (HasInt()) return static_cast<double>(GetInt(Verify, IgnoreCache));
    VOVEDO_NODE_THROW(LogicalErrorException, "node has no float value");
}
void CNodeBase::SetFloat(double Value, bool Verify) {
    // A float written to an integer (a converter's result, say) takes the nearest integer.
    if (HasInt()) return SetInt(SaturatedInt(std::round(Value)), Verify);
    VOVEDO_NODE_THROW(LogicalErrorException, "node has no float value");
}
std::string CNodeBase::GetStr(bool, bool) { VOVEDO_NODE_THROW(LogicalErrorException, "node has no string value"); }
void CNodeBase::SetStr(const std::string&, bool) { VOVEDO_NODE_THROW(LogicalErrorException, "node has no string value"); }

CNodeBase* CNodeBase::RefTo(const Prop& p) const {
    if (p.missing) return m_map.MissingNode(p.value);
    CNodeBase* n = m_map.FindNode(p.value);
    if (!n) VOVEDO_NODE_THROW(RuntimeException, "<%s> refers to missing node '%s'", p.key.c_str(), p.value.c_str());
    return n;
}

CNodeBase* CNodeBase::Ref(std::string_view key) const {
    const Prop* p = m_desc.Find(key);
    return p ? RefTo(*p) : nullptr;
}

CNodeBase* CNodeBase::IntRefTo(const Prop& p) const {
    CNodeBase* n = RefTo(p);
    if (!n->HasInt() && !n->HasFloat())
        VOVEDO_NODE_THROW(RuntimeException, "<%s> '%s' is not a numeric node", p.key.c_str(), p.value.c_str());
    return n;
}

CNodeBase* CNodeBase::IntRef(std::string_view key) const {
    const Prop* p = m_desc.Find(key);
    return p ? IntRefTo(*p) : nullptr;
}

CNodeBase* CNodeBase::FloatRef(std::string_view key) const { return IntRef(key); }

int64_t CNodeBase::ParseIntText(const std::string& text, std::string_view what) const {
    int64_t value = 0;
    const GenICam::ENumberStatus status = GenICam::ParseInteger(text, value);
    if (status != GenICam::ENumberStatus::Ok)
        ThrowNode<RuntimeException>(__LINE__, "<" + std::string(what) + "> " + GenICam::IntegerTextError(status, text));
    return value;
}

double CNodeBase::ParseFloatText(const std::string& text, std::string_view what) const {
    double value = 0;
    // XML Schema doubles may be infinite; a limit of INF is a document's way of saying "none".
    const GenICam::ENumberStatus status = GenICam::ParseFloat(text, value, {.AllowInfinity = true});
    if (status != GenICam::ENumberStatus::Ok)
        ThrowNode<RuntimeException>(__LINE__, "<" + std::string(what) + "> " + GenICam::FloatTextError(status, text));
    return value;
}

int64_t CNodeBase::IntConst(std::string_view key, int64_t fallback) const {
    const Prop* p = m_desc.Find(key);
    return p ? ParseIntText(p->value, key) : fallback;
}

double CNodeBase::FloatConst(std::string_view key, double fallback) const {
    const Prop* p = m_desc.Find(key);
    return p ? ParseFloatText(p->value, key) : fallback;
}

} // namespace Engine
} // namespace GenApi
