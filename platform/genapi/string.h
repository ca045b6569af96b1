#pragma once
// IString: a text feature.

#include <cstdint>

#include <genapi/value.h>

namespace GenApi {

class IString : virtual public IValue {
public:
    virtual void SetValue(const gcstring& Value, bool Verify = true) = 0;
    IString& operator=(const gcstring& Value) { SetValue(Value); return *this; }
    virtual gcstring GetValue(bool Verify = false, bool IgnoreCache = false) = 0;
    gcstring operator()() { return GetValue(); }
    gcstring operator*() { return GetValue(); }
    // The longest text the node accepts.
    virtual int64_t GetMaxLength() = 0;

protected:
    ~IString() override;
};

} // namespace GenApi
