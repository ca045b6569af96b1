#pragma once
// IInteger: a 64-bit integer feature with limits and an increment.

#include <cstdint>

#include <genapi/value.h>

namespace GenApi {

class IInteger : virtual public IValue {
public:
    // Verify checks Min, Max and the increment grid first; throws OutOfRangeException.
    virtual void SetValue(int64_t Value, bool Verify = true) = 0;
    IInteger& operator=(int64_t Value) { SetValue(Value); return *this; }
    virtual int64_t GetValue(bool Verify = false, bool IgnoreCache = false) = 0;
    int64_t operator()() { return GetValue(); }
    int64_t operator*() { return GetValue(); }
    virtual int64_t GetMin() = 0;
    virtual int64_t GetMax() = 0;
    virtual EIncMode GetIncMode() = 0;
    virtual int64_t GetInc() = 0;
    // The valid values within the limits (Bounded) when the node has a value list; empty otherwise.
    virtual int64_autovector_t GetListOfValidValues(bool Bounded = true) = 0;
    virtual ERepresentation GetRepresentation() = 0;
    virtual gcstring GetUnit() const = 0;
    // Narrow the reported limits.
    virtual void ImposeMin(int64_t Value) = 0;
    virtual void ImposeMax(int64_t Value) = 0;

protected:
    ~IInteger() override;
};

} // namespace GenApi
