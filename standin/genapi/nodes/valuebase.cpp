// Public value interfaces: locking, access checks, range checks and text forms.

#include "nodes/valuebase.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace GenApi {
namespace Engine {

// Implements the public calls of integer, float and string nodes on top of hooks such as Read,
// DoSet and DoMin that the concrete node types supply. A public read takes the map lock, checks
// that the node is readable and then fetches the value. A public write takes the write scope,
// checks access, checks the value if asked, announces the change and only then stores it, and that
// order matters for caches. Text forms are converted outside the lock and go through the same
// GetValue and SetValue calls. Limits imposed at run time are kept beside the node's own and
// combined with them at each check.
int64_t ParseUserInt(const CNodeBase& node, const gcstring& text) {
    int64_t value = 0;
    const GenICam::ENumberStatus status = GenICam::ParseInteger(text.str(), value);
    if (status != GenICam::ENumberStatus::Ok)
        node.ThrowNode<InvalidArgumentException>(__LINE__, GenICam::IntegerTextError(status, text.str()));
    return value;
}

// Text that does not parse raises InvalidArgumentException naming the node, so a caller never
// receives the initial 0 as if it had been read.
double ParseUserFloat(const CNodeBase& node, const gcstring& text) {
    double value = 0;
    const GenICam::ENumberStatus status = GenICam::ParseFloat(text.str(), value);
    if (status != GenICam::ENumberStatus::Ok)
        node.ThrowNode<InvalidArgumentException>(__LINE__, GenICam::FloatTextError(status, text.str()));
    return value;
}

std::string FormatFloat(double value) {
    char buffer[64];
    double magnitude = std::fabs(value);
    // Plain digits for everyday magnitudes, exponent form only for very large or small ones.
    auto format = (magnitude == 0 || (magnitude >= 1e-5 && magnitude < 1e15)) ? std::chars_format::fixed
                                                                              : std::chars_format::general;
    // Without a precision, to_chars writes the shortest digits that read back as the same double:
    // 0.1 gives "0.1" and 1e20 gives "1e+20". The limits on the fixed form also keep the text well
    // inside the buffer.
    auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, format);
    if (ec != std::errc()) return std::to_string(value);
    return std::string(buffer, ptr);
}

ERepresentation ParseRepresentation(const std::string& text, ERepresentation fallback) {
    static const struct {
        const char* name;
        ERepresentation value;
    } table[] = {{"Linear", Linear},         {"Logarithmic", Logarithmic}, {"Boolean", Boolean},
                 {"PureNumber", PureNumber}, {"HexNumber", HexNumber},     {"IPV4Address", IPV4Address},
                 {"MACAddress", MACAddress}};
    // The match is exact, including case. Unknown or empty text gives the caller's fallback.
    for (const auto& e : table)
        if (text == e.name) return e.value;
    return fallback;
}

// ---- Integer

gcstring CIntegerBase::ToString(bool Verify, bool IgnoreCache) {
    int64_t v = GetValue(Verify, IgnoreCache);
    // The longest int64_t text has 20 characters, so the conversion cannot run out of room and its
    // error code can be ignored.
    char buffer[32];
    auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    (void)ec;
    return gcstring(buffer, static_cast<size_t>(ptr - buffer));
}

// Malformed text is refused before the lock is taken or dependents are told of a change.
void CIntegerBase::FromString(const gcstring& ValueStr, bool Verify) { SetValue(ParseUserInt(*this, ValueStr), Verify); }

bool CIntegerBase::IsValueCacheValid() const {
    CNodeMapImpl::CAccessScope scope(m_map);
    return CacheValid();
}

void CIntegerBase::CheckRange(int64_t v) {
    // Its own limits need no memo: a check runs once per read or write, which are bounded.
    int64_t lo = std::max(DoMin(), m_imposedMin), hi = std::min(DoMax(), m_imposedMax);
    // Imposed limits can narrow the node's own but not widen them: own limits 0..100 with imposed
    // 10..200 leave 10..100. If the two do not overlap, every value is refused.
    if (v < lo || v > hi)
        VOVEDO_NODE_THROW(OutOfRangeException, "value %lld out of range %lld..%lld", static_cast<long long>(v),
                          static_cast<long long>(lo), static_cast<long long>(hi));
    // A list of valid values replaces the increment test, but the range above still applies to it.
    if (const int64_autovector_t* list = DoValidValues()) {
        if (std::find(list->begin(), list->end(), v) == list->end())
            VOVEDO_NODE_THROW(OutOfRangeException, "value %lld is not in the list of valid values",
                              static_cast<long long>(v));
        return;
    }
    int64_t inc = DoInc();
    // Also keeps the remainder below from dividing by zero.
    if (inc <= 0) VOVEDO_NODE_THROW(LogicalErrorException, "increment %lld is not positive", static_cast<long long>(inc));
    // Steps count from lo: with lo 10 and inc 4, 18 passes and 20 does not. The subtraction is
    // unsigned because the distance between two int64_t values may exceed INT64_MAX, and v >= lo
    // is already known here.
    if (inc != 1 && (static_cast<uint64_t>(v) - static_cast<uint64_t>(lo)) % static_cast<uint64_t>(inc) != 0)
        VOVEDO_NODE_THROW(OutOfRangeException, "value %lld out of range %lld..%lld in steps of %lld",
                          static_cast<long long>(v), static_cast<long long>(lo), static_cast<long long>(hi),
                          static_cast<long long>(inc));
}

void CIntegerBase::SetValue(int64_t Value, bool Verify) {
    CNodeMapImpl::CWriteScope scope(m_map);
    CheckWritable();
    // Turning Verify off skips the range, list and increment tests, but not the access check
    // above.
    if (Verify) CheckRange(Value);
    // Dependents first, so that a write-through cache filled by the write stays valid.
    m_map.Changed(*this);
    DoSet(Value, Verify);
}

int64_t CIntegerBase::GetValue(bool Verify, bool IgnoreCache) {
    CNodeMapImpl::CAccessScope scope(m_map);
    // The access check is made here and not in GetInt, which relies on its caller for both the
    // lock and the check.
    CheckReadable();
    return GetInt(Verify, IgnoreCache);
}

int64_t CIntegerBase::GetInt(bool Verify, bool IgnoreCache) {
    // A node that is not shared reads directly. Otherwise the same Read is handed to MemoValue as
    // a callback, with the flags MemoValue chooses to pass.
    if (!Shared()) return Read(Verify, IgnoreCache);
    return MemoValue<int64_t>(Verify, IgnoreCache, [this](bool verify, bool ignoreCache) { return Read(verify, ignoreCache); });
}


int64_t CIntegerBase::GetMin() {
    CNodeMapImpl::CAccessScope scope(m_map);
    // Availability is enough here, not readability, so the limits of a write-only node can be
    // queried.
    if (!IsAvailable(AccessMode())) VOVEDO_NODE_THROW(AccessException, "node is not available");
    return IntMin();
}

int64_t CIntegerBase::GetMax() {
    CNodeMapImpl::CAccessScope scope(m_map);
    if (!IsAvailable(AccessMode())) VOVEDO_NODE_THROW(AccessException, "node is not available");
    return IntMax();
}

EIncMode CIntegerBase::GetIncMode() {
    CNodeMapImpl::CAccessScope scope(m_map);
    // A node with a list reports listIncrement, in line with CheckRange, which then ignores the
    // increment.
    return DoValidValues() ? listIncrement : fixedIncrement;
}

int64_t CIntegerBase::GetInc() {
    CNodeMapImpl::CAccessScope scope(m_map);
    if (!IsAvailable(AccessMode())) VOVEDO_NODE_THROW(AccessException, "node is not available");
    return DoInc();
}

int64_autovector_t CIntegerBase::GetListOfValidValues(bool Bounded) {
    CNodeMapImpl::CAccessScope scope(m_map);
    int64_autovector_t out;
    if (const int64_autovector_t* list = DoValidValues()) {
        // The limits are evaluated once for the whole list. With values 1, 2, 4, 8 and limits
        // 2..4, a bounded call returns 2 and 4. A node without a list returns an empty vector.
        int64_t lo = IntMin(), hi = IntMax();
        for (int64_t v : *list)
            if (!Bounded || (v >= lo && v <= hi)) out.push_back(v);
    }
    return out;
}

ERepresentation CIntegerBase::GetRepresentation() {
    CNodeMapImpl::CAccessScope scope(m_map);
    return DoRepresentation();
}

gcstring CIntegerBase::GetUnit() const { return gcstring(DoUnit()); }

void CIntegerBase::ImposeMin(int64_t Value) {
    CNodeMapImpl::CWriteScope scope(m_map);
    // Stored as given, without comparing it to the node's own minimum or the current value.
    // CheckRange takes the stricter limit later, and no writable node is required.
    m_imposedMin = Value;
    m_map.Changed(*this);
}

void CIntegerBase::ImposeMax(int64_t Value) {
    CNodeMapImpl::CWriteScope scope(m_map);
    m_imposedMax = Value;
    // What other nodes derived from this node may depend on its limits, so a new limit is
    // announced like a new value.
    m_map.Changed(*this);
}

// ---- Float

void CFloatBase::Resolve() {
    CNodeBase::Resolve();
    const std::string& notation = m_desc.Text("DisplayNotation", std::string());
    // Other text, or none, leaves m_notation at its initial value.
    if (notation == "Fixed") m_notation = fnFixed;
    if (notation == "Scientific") m_notation = fnScientific;
    m_precision = IntConst("DisplayPrecision", 6);
}

// The text always comes from FormatFloat. The display notation and precision read in Resolve do
// not shape it.
gcstring CFloatBase::ToString(bool Verify, bool IgnoreCache) { return gcstring(FormatFloat(GetValue(Verify, IgnoreCache))); }

void CFloatBase::FromString(const gcstring& ValueStr, bool Verify) { SetValue(ParseUserFloat(*this, ValueStr), Verify); }

bool CFloatBase::IsValueCacheValid() const {
    CNodeMapImpl::CAccessScope scope(m_map);
    return CacheValid();
}

void CFloatBase::CheckRange(double v) {
    double lo = std::max(DoMin(), m_imposedMin), hi = std::min(DoMax(), m_imposedMax);
    // Written as a negated test so that NaN, for which both comparisons are false, is refused.
    // Floats get no increment test here.
    if (!(v >= lo && v <= hi))
        VOVEDO_NODE_THROW(OutOfRangeException, "value %s out of range %s..%s", FormatFloat(v).c_str(),
                          FormatFloat(lo).c_str(), FormatFloat(hi).c_str());
}

void CFloatBase::SetValue(double Value, bool Verify) {
    CNodeMapImpl::CWriteScope scope(m_map);
    CheckWritable();
    if (Verify) CheckRange(Value);
    // Announced before the store, as for integers, so that the invalidation cannot discard what
    // the write puts in the cache.
    m_map.Changed(*this);
    DoSet(Value, Verify);
}

double CFloatBase::GetValue(bool Verify, bool IgnoreCache) {
    CNodeMapImpl::CAccessScope scope(m_map);
    CheckReadable();
    return GetFloat(Verify, IgnoreCache);
}

double CFloatBase::GetFloat(bool Verify, bool IgnoreCache) {
    // Like the integer version, this expects the caller to hold the lock and to have checked
    // access.
    if (!Shared()) return Read(Verify, IgnoreCache);
    return MemoValue<double>(Verify, IgnoreCache, [this](bool verify, bool ignoreCache) { return Read(verify, ignoreCache); });
}


double CFloatBase::GetMin() {
    CNodeMapImpl::CAccessScope scope(m_map);
    if (!IsAvailable(AccessMode())) VOVEDO_NODE_THROW(AccessException, "node is not available");
    return FloatMin();
}

double CFloatBase::GetMax() {
    CNodeMapImpl::CAccessScope scope(m_map);
    if (!IsAvailable(AccessMode())) VOVEDO_NODE_THROW(AccessException, "node is not available");
    return FloatMax();
}

bool CFloatBase::HasInc() {
    CNodeMapImpl::CAccessScope scope(m_map);
    // An increment of zero or less means that the node has none.
    return DoInc() > 0;
}

// Takes no lock of its own, because HasInc does. A float never reports listIncrement, which
// matches the empty list below.
EIncMode CFloatBase::GetIncMode() { return HasInc() ? fixedIncrement : noIncrement; }

double CFloatBase::GetInc() {
    CNodeMapImpl::CAccessScope scope(m_map);
    // Callers should ask HasInc first, since a node without an increment throws here instead of
    // returning 0.
    if (DoInc() <= 0) VOVEDO_NODE_THROW(AccessException, "node has no increment");
    return DoInc();
}

double_autovector_t CFloatBase::GetListOfValidValues(bool) { return {}; }

ERepresentation CFloatBase::GetRepresentation() {
    CNodeMapImpl::CAccessScope scope(m_map);
    return DoRepresentation();
}

gcstring CFloatBase::GetUnit() const { return gcstring(DoUnit()); }

void CFloatBase::ImposeMin(double Value) {
    CNodeMapImpl::CWriteScope scope(m_map);
    // Combined with the node's own minimum in CheckRange, where the larger one wins.
    m_imposedMin = Value;
    m_map.Changed(*this);
}

void CFloatBase::ImposeMax(double Value) {
    CNodeMapImpl::CWriteScope scope(m_map);
    m_imposedMax = Value;
    m_map.Changed(*this);
}

// Rounds inward so that the integer limit stays inside the float range: limits 0.5..10.7 become
// 1..10.
int64_t CFloatBase::IntMin() { return SaturatedInt(std::ceil(FloatMin())); }

int64_t CFloatBase::IntMax() { return SaturatedInt(std::floor(FloatMax())); }

// ---- String

bool CStringBase::IsValueCacheValid() const {
    CNodeMapImpl::CAccessScope scope(m_map);
    return CacheValid();
}

void CStringBase::SetValue(const gcstring& Value, bool Verify) {
    CNodeMapImpl::CWriteScope scope(m_map);
    CheckWritable();
    // Taken once: a register's length may change between two reads.
    int64_t maxLength = DoMaxLength();
    // Length is counted in bytes as stored, not in displayed characters. Without Verify an
    // overlong text still goes on to DoSet, together with the same maxLength.
    if (Verify && static_cast<int64_t>(Value.size()) > maxLength)
        VOVEDO_NODE_THROW(OutOfRangeException, "text of %zu characters exceeds the maximum length %lld", Value.size(),
                          static_cast<long long>(maxLength));
    // Comes after the checks, so a refused text leaves dependents untouched.
    m_map.Changed(*this);
    DoSet(Value.str(), maxLength, Verify);
}

gcstring CStringBase::GetValue(bool Verify, bool IgnoreCache) {
    CNodeMapImpl::CAccessScope scope(m_map);
    // Under the same lock as the read, so the access mode cannot change between the check and
    // DoGet through another locked call.
    CheckReadable();
    return gcstring(DoGet(Verify, IgnoreCache));
}

int64_t CStringBase::GetMaxLength() {
    CNodeMapImpl::CAccessScope scope(m_map);
    // No access check is made, so the length can be asked for whatever the node's access mode.
    return DoMaxLength();
}

} // namespace Engine
} // namespace GenApi
