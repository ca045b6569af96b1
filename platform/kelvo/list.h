#pragma once
// The host's record lists: ordinary sequences of copies.

#include <cstddef>
#include <initializer_list>
#include <vector>

#include <kelvo/info.h>

namespace Kelvo {

// A vector-like list. Elements are copies; iterators are random access and are invalidated as a
// std::vector's are.
template <class T>
class TList {
public:
    using value_type = T;
    using iterator = typename std::vector<T>::iterator;
    using const_iterator = typename std::vector<T>::const_iterator;
    using size_type = size_t;

    TList() = default;
    TList(std::initializer_list<T> items) : m_items(items) {}
    TList(const TList&) = default;
    TList(TList&&) noexcept = default;
    TList& operator=(const TList&) = default;
    TList& operator=(TList&&) noexcept = default;

    iterator begin() noexcept { return m_items.begin(); }
    iterator end() noexcept { return m_items.end(); }
    const_iterator begin() const noexcept { return m_items.begin(); }
    const_iterator end() const noexcept { return m_items.end(); }

    size_t size() const noexcept { return m_items.size(); }
    bool empty() const noexcept { return m_items.empty(); }
    void clear() noexcept { m_items.clear(); }
    void reserve(size_t count) { m_items.reserve(count); }

    // Appends a copy of `item`.
    void push_back(const T& item) { m_items.push_back(item); }
    T& operator[](size_t index) { return m_items[index]; }
    const T& operator[](size_t index) const { return m_items[index]; }
    T& at(size_t index) { return m_items.at(index); }
    const T& at(size_t index) const { return m_items.at(index); }
    T& front() { return m_items.front(); }
    const T& front() const { return m_items.front(); }
    T& back() { return m_items.back(); }
    const T& back() const { return m_items.back(); }

    // Removes one element or a range; returns the iterator after the removed ones.
    iterator erase(const_iterator position) { return m_items.erase(position); }
    iterator erase(const_iterator first, const_iterator last) { return m_items.erase(first, last); }

private:
    std::vector<T> m_items;
};

using DeviceInfoList = TList<CDeviceInfo>;
using TlInfoList = TList<CTlInfo>;

} // namespace Kelvo
