#pragma once
// GenICam string types used at every interface. Text is UTF-8.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace GenICam {

class gcstring {
public:
    static constexpr size_t npos = std::string::npos;

    gcstring() = default;
    gcstring(const char* text) : m_text(text ? text : "") {}
    gcstring(const char* text, size_t count) : m_text(text ? std::string(text, count) : std::string()) {}
    gcstring(size_t count, char ch) : m_text(count, ch) {}
    gcstring(const std::string& text) : m_text(text) {}
    gcstring(std::string&& text) : m_text(std::move(text)) {}
    explicit gcstring(std::string_view text) : m_text(text) {}

    const char* c_str() const noexcept { return m_text.c_str(); }
    size_t size() const noexcept { return m_text.size(); }
    size_t length() const noexcept { return m_text.size(); }
    bool empty() const noexcept { return m_text.empty(); }
    void clear() noexcept { m_text.clear(); }
    char operator[](size_t index) const { return m_text[index]; }
    char& operator[](size_t index) { return m_text[index]; }

    size_t find(const gcstring& what, size_t pos = 0) const noexcept { return m_text.find(what.m_text, pos); }
    size_t find(char ch, size_t pos = 0) const noexcept { return m_text.find(ch, pos); }
    size_t find(const char* what, size_t pos = 0) const { return m_text.find(what ? what : "", pos); }
    gcstring substr(size_t pos = 0, size_t count = npos) const { return gcstring(m_text.substr(pos, count)); }
    int compare(const gcstring& other) const noexcept { return m_text.compare(other.m_text); }
    int compare(const char* other) const { return m_text.compare(other ? other : ""); }

    gcstring& operator+=(const gcstring& other) { m_text += other.m_text; return *this; }
    gcstring& operator+=(const char* other) { if (other) m_text += other; return *this; }
    gcstring& operator+=(char ch) { m_text += ch; return *this; }

    const std::string& str() const noexcept { return m_text; }
    std::string& str() noexcept { return m_text; }
    operator std::string_view() const noexcept { return m_text; }

    friend gcstring operator+(const gcstring& a, const gcstring& b) { return gcstring(a.m_text + b.m_text); }
    friend gcstring operator+(const gcstring& a, const char* b) { return gcstring(a.m_text + (b ? b : "")); }
    friend gcstring operator+(const char* a, const gcstring& b) { return gcstring((a ? a : "") + b.m_text); }
    friend bool operator==(const gcstring& a, const gcstring& b) noexcept { return a.m_text == b.m_text; }
    friend bool operator==(const gcstring& a, const char* b) { return a.m_text == (b ? b : ""); }
    friend bool operator!=(const gcstring& a, const gcstring& b) noexcept { return a.m_text != b.m_text; }
    friend bool operator!=(const gcstring& a, const char* b) { return !(a == b); }
    friend bool operator<(const gcstring& a, const gcstring& b) noexcept { return a.m_text < b.m_text; }

private:
    std::string m_text;
};

// A list of strings; an ordinary sequence.
class gcstring_vector : public std::vector<gcstring> {
public:
    using std::vector<gcstring>::vector;
};

} // namespace GenICam

template <>
struct std::hash<GenICam::gcstring> {
    size_t operator()(const GenICam::gcstring& s) const noexcept { return std::hash<std::string>()(s.str()); }
};

namespace GenApi {
using GenICam::gcstring;
using GenICam::gcstring_vector;
} // namespace GenApi
