#pragma once
// IBoolean: a feature that is on or off.

#include <genapi/value.h>

namespace GenApi {

class IBoolean : virtual public IValue {
public:
    virtual void SetValue(bool Value, bool Verify = true) = 0;
    IBoolean& operator=(bool Value) { SetValue(Value); return *this; }
    // True when the underlying value equals the OnValue.
    virtual bool GetValue(bool Verify = false, bool IgnoreCache = false) = 0;
    bool operator()() { return GetValue(); }
    bool operator*() { return GetValue(); }

protected:
    ~IBoolean() override;
};

} // namespace GenApi
