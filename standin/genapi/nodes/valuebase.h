#pragma once
// The public value interfaces on top of CNodeBase: each public call takes the map lock, checks the
// access mode, and calls the node type's hooks. Integer-, float- and string-valued node types
// derive from these.
#ifndef VOVEDO_GENAPI_ENGINE
#error "engine-private header: only the GenApi library includes it"
#endif

#include <string>

#include "nodes/nodebase.h"

namespace GenApi {
namespace Engine {

// User text by GenICam::ParseInteger / ParseFloat (finite values only); throws
// InvalidArgumentException naming the node and the text.
int64_t ParseUserInt(const CNodeBase& node, const gcstring& text);
double ParseUserFloat(const CNodeBase& node, const gcstring& text);
// Shortest text that reads back as the same double.
std::string FormatFloat(double value);
ERepresentation ParseRepresentation(const std::string& text, ERepresentation fallback);

class CIntegerBase : public CNodeBase, public IInteger {
public:
    using CNodeBase::CNodeBase;

    // IValue
    INode* GetNode() override { return this; }
    // Note the defaults: reads skip the range check unless asked, while writes perform it unless
    // told not to.
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& ValueStr, bool Verify = true) override;
    bool IsValueCacheValid() const override;
    // IInteger
    void SetValue(int64_t Value, bool Verify = true) override;
    int64_t GetValue(bool Verify = false, bool IgnoreCache = false) override;
    int64_t GetMin() override;
    int64_t GetMax() override;
    EIncMode GetIncMode() override;
    int64_t GetInc() override;
    int64_autovector_t GetListOfValidValues(bool Bounded = true) override;
    ERepresentation GetRepresentation() override;
    gcstring GetUnit() const override;
    void ImposeMin(int64_t Value) override;
    void ImposeMax(int64_t Value) override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIInteger; }

    // Engine side
    bool HasInt() const override { return true; }
    int64_t GetInt(bool Verify, bool IgnoreCache) override;
    void SetInt(int64_t Value, bool Verify) override { SetValue(Value, Verify); }
    int64_t IntMin() override {
        return std::max(MemoLimit<int64_t, kMemoMin>([this] { return DoMin(); }), m_imposedMin);
    }
    int64_t IntMax() override {
        return std::min(MemoLimit<int64_t, kMemoMax>([this] { return DoMax(); }), m_imposedMax);
    }
    int64_t IntInc() override { return MemoLimit<int64_t, kMemoInc>([this] { return DoInc(); }); }

protected:
    virtual int64_t DoGet(bool Verify, bool IgnoreCache) = 0;
    virtual void DoSet(int64_t Value, bool Verify) = 0;
    virtual int64_t DoMin() { return INT64_MIN; }
    virtual int64_t DoMax() { return INT64_MAX; }
    virtual int64_t DoInc() { return 1; }
    virtual ERepresentation DoRepresentation() { return PureNumber; }
    virtual std::string DoUnit() const { return m_desc.Text("Unit", std::string()); }
    // Null means that values are checked against DoInc instead. A list that exists but is empty
    // makes CheckRange refuse every value. Callers do not free the list, and they read it after
    // the hook has returned, so it must not be a local of the override.
    virtual const int64_autovector_t* DoValidValues() { return nullptr; }
    // Throws OutOfRangeException naming the node, the value and the limits.
    void CheckRange(int64_t Value);

private:
    // DoGet, range-checked with Verify.
    int64_t Read(bool Verify, bool IgnoreCache) {
        int64_t v = DoGet(Verify, IgnoreCache);
        if (Verify) CheckRange(v);
        return v;
    }

protected:

    // Starts at the widest range, so it has no effect on IntMin and IntMax until a limit is
    // imposed.
    int64_t m_imposedMin = INT64_MIN;
    int64_t m_imposedMax = INT64_MAX;
};

class CFloatBase : public CNodeBase, public IFloat {
public:
    using CNodeBase::CNodeBase;
    void Resolve() override;

    INode* GetNode() override { return this; }
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& ValueStr, bool Verify = true) override;
    bool IsValueCacheValid() const override;
    void SetValue(double Value, bool Verify = true) override;
    double GetValue(bool Verify = false, bool IgnoreCache = false) override;
    double GetMin() override;
    double GetMax() override;
    bool HasInc() override;
    EIncMode GetIncMode() override;
    double GetInc() override;
    double_autovector_t GetListOfValidValues(bool Bounded = true) override;
    ERepresentation GetRepresentation() override;
    gcstring GetUnit() const override;
    EDisplayNotation GetDisplayNotation() const override { return m_notation; }
    int64_t GetDisplayPrecision() const override { return m_precision; }
    void ImposeMin(double Value) override;
    void ImposeMax(double Value) override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIFloat; }

    bool HasFloat() const override { return true; }
    double GetFloat(bool Verify, bool IgnoreCache) override;
    void SetFloat(double Value, bool Verify) override { SetValue(Value, Verify); }
    double FloatMin() override {
        return std::max(MemoLimit<double, kMemoMin>([this] { return DoMin(); }), m_imposedMin);
    }
    double FloatMax() override {
        return std::min(MemoLimit<double, kMemoMax>([this] { return DoMax(); }), m_imposedMax);
    }
    int64_t IntMin() override;
    int64_t IntMax() override;

protected:
    virtual double DoGet(bool Verify, bool IgnoreCache) = 0;
    virtual void DoSet(double Value, bool Verify) = 0;
    // The lowest finite double, matched by the highest one in DoMax. With these defaults a
    // verified write still refuses infinity, which lies beyond them, and NaN.
    virtual double DoMin() { return -1.7976931348623157e308; }
    virtual double DoMax() { return 1.7976931348623157e308; }
    // Zero when the node has no increment.
    virtual double DoInc() { return 0; }
    virtual ERepresentation DoRepresentation() { return PureNumber; }
    virtual std::string DoUnit() const { return m_desc.Text("Unit", std::string()); }
    void CheckRange(double Value);

private:
    double Read(bool Verify, bool IgnoreCache) {
        double v = DoGet(Verify, IgnoreCache);
        if (Verify) CheckRange(v);
        return v;
    }

protected:

    double m_imposedMin = -1.7976931348623157e308;
    double m_imposedMax = 1.7976931348623157e308;
    // Stays automatic unless Resolve finds "Fixed" or "Scientific" in the description.
    EDisplayNotation m_notation = fnAutomatic;
    int64_t m_precision = 6;
};

// Text has no range or increment. The one check on a verified write is the length against
// DoMaxLength, and reads are not checked at all.
class CStringBase : public CNodeBase, public IString {
public:
    using CNodeBase::CNodeBase;

    INode* GetNode() override { return this; }
    // The value already is text, so this and FromString pass it through without parsing or
    // formatting.
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override { return GetValue(Verify, IgnoreCache); }
    void FromString(const gcstring& ValueStr, bool Verify = true) override { SetValue(ValueStr, Verify); }
    bool IsValueCacheValid() const override;
    void SetValue(const gcstring& Value, bool Verify = true) override;
    gcstring GetValue(bool Verify = false, bool IgnoreCache = false) override;
    int64_t GetMaxLength() override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIString; }

    bool HasString() const override { return true; }
    std::string GetStr(bool Verify, bool IgnoreCache) override { return DoGet(Verify, IgnoreCache); }
    void SetStr(const std::string& Value, bool Verify) override { SetValue(gcstring(Value), Verify); }

protected:
    virtual std::string DoGet(bool Verify, bool IgnoreCache) = 0;
    // maxLength: DoMaxLength() as SetValue took it for this write.
    virtual void DoSet(const std::string& Value, int64_t maxLength, bool Verify) = 0;
    // Has no default, so each concrete string node must state its own limit.
    virtual int64_t DoMaxLength() = 0;
};

} // namespace Engine
} // namespace GenApi
