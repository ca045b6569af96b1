#pragma once
// IEnumeration and its entries: a feature choosing one of named integer values.

#include <cstdint>

#include <genapi/value.h>

namespace GenApi {

class IEnumEntry : virtual public IValue {
public:
    virtual int64_t GetValue() = 0;
    virtual gcstring GetSymbolic() const = 0;
    virtual double GetNumericValue() = 0;
    virtual bool IsSelfClearing() = 0;

protected:
    ~IEnumEntry() override;
};

class IEnumeration : virtual public IValue {
public:
    // Symbolic names of the entries that are currently available.
    virtual void GetSymbolics(gcstring_vector& Symbolics) = 0;
    // Every entry node, available or not.
    virtual void GetEntries(NodeList_t& Entries) = 0;
    // Throws InvalidArgumentException when no entry has the value, AccessException when it is not available.
    virtual void SetIntValue(int64_t Value, bool Verify = true) = 0;
    virtual int64_t GetIntValue(bool Verify = false, bool IgnoreCache = false) = 0;
    // Null when there is no entry of that symbolic name / value.
    virtual IEnumEntry* GetEntryByName(const gcstring& Symbolic) = 0;
    virtual IEnumEntry* GetEntry(int64_t IntValue) = 0;
    // Null when the current value matches no entry.
    virtual IEnumEntry* GetCurrentEntry(bool Verify = false, bool IgnoreCache = false) = 0;
    IEnumeration& operator=(const gcstring& Symbolic) { FromString(Symbolic); return *this; }
    IEnumeration& operator=(const char* Symbolic) { FromString(Symbolic); return *this; }
    IEnumEntry* operator*() { return GetCurrentEntry(); }

protected:
    ~IEnumeration() override;
};

} // namespace GenApi
