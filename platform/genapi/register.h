#pragma once
// IRegister: a block of device memory.

#include <cstdint>

#include <genapi/value.h>

namespace GenApi {

class IRegister : virtual public IValue {
public:
    // Length must not exceed the register length; a shorter buffer is zero-padded.
    virtual void Set(const uint8_t* pBuffer, int64_t Length, bool Verify = true) = 0;
    // A buffer longer than the register gets its tail zeroed; a shorter one throws.
    virtual void Get(uint8_t* pBuffer, int64_t Length, bool Verify = false, bool IgnoreCache = false) = 0;
    virtual int64_t GetLength() = 0;
    virtual int64_t GetAddress() = 0;

protected:
    ~IRegister() override;
};

} // namespace GenApi
