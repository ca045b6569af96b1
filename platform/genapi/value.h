#pragma once
// IValue: a node with a value that has a text form.

#include <genapi/node.h>

namespace GenApi {

class IValue : virtual public IBase {
public:
    virtual INode* GetNode() = 0;
    // Verify range-checks the value read; IgnoreCache reads the device.
    virtual gcstring ToString(bool Verify = false, bool IgnoreCache = false) = 0;
    virtual void FromString(const gcstring& ValueStr, bool Verify = true) = 0;
    virtual bool IsValueCacheValid() const = 0;

protected:
    ~IValue() override;
};

} // namespace GenApi
