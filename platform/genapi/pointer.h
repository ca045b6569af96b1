#pragma once
// CPointer: a typed smart reference to a node, obtained by dynamic cast.

#include <cstddef>
#include <type_traits>

#include <genapi/boolean.h>
#include <genapi/category.h>
#include <genapi/command.h>
#include <genapi/enumeration.h>
#include <genapi/exceptions.h>
#include <genapi/float.h>
#include <genapi/integer.h>
#include <genapi/nodemap.h>
#include <genapi/port.h>
#include <genapi/register.h>
#include <genapi/string.h>

namespace GenApi {

template <class T, class B = IBase>
class CPointer {
public:
    CPointer() noexcept = default;
    CPointer(T* pT) noexcept : m_pT(pT) {}
    template <class U, class = std::enable_if_t<!std::is_convertible_v<U*, T*>>>
    CPointer(U* p) noexcept : m_pT(dynamic_cast<T*>(p)) {}
    CPointer(std::nullptr_t) noexcept {}

    CPointer& operator=(T* pT) noexcept { m_pT = pT; return *this; }
    template <class U, class = std::enable_if_t<!std::is_convertible_v<U*, T*>>>
    CPointer& operator=(U* p) noexcept { m_pT = dynamic_cast<T*>(p); return *this; }

    operator T*() const noexcept { return m_pT; }
    // Throws LogicalErrorException "NULL pointer dereferenced" when empty.
    T& operator*() const {
        if (!m_pT) ThrowNull();
        return *m_pT;
    }
    T* operator->() const {
        if (!m_pT) ThrowNull();
        return m_pT;
    }
    bool IsValid() const noexcept { return m_pT != nullptr; }
    explicit operator bool() const noexcept { return m_pT != nullptr; }
    bool operator==(std::nullptr_t) const noexcept { return m_pT == nullptr; }
    template <class U, class V>
    bool operator==(const CPointer<U, V>& other) const noexcept {
        // Both sides as the most derived object, so two interfaces of one node compare equal.
        const U* o = other;
        return (m_pT ? dynamic_cast<const void*>(m_pT) : nullptr) == (o ? dynamic_cast<const void*>(o) : nullptr);
    }

private:
    [[noreturn]] static void ThrowNull() {
        GC_THROW(LogicalErrorException, "genapi/pointer", "NULL pointer dereferenced");
    }

    T* m_pT = nullptr;
};

typedef CPointer<IBase> CBasePtr;
typedef CPointer<INode> CNodePtr;
typedef CPointer<IValue> CValuePtr;
typedef CPointer<IInteger> CIntegerPtr;
typedef CPointer<IFloat> CFloatPtr;
typedef CPointer<IBoolean> CBooleanPtr;
typedef CPointer<ICommand> CCommandPtr;
typedef CPointer<IString> CStringPtr;
typedef CPointer<IEnumeration> CEnumerationPtr;
typedef CPointer<IEnumEntry> CEnumEntryPtr;
typedef CPointer<IRegister> CRegisterPtr;
typedef CPointer<ICategory> CCategoryPtr;
typedef CPointer<IPort> CPortPtr;
typedef CPointer<INodeMap, INodeMap> CNodeMapPtr;

} // namespace GenApi
