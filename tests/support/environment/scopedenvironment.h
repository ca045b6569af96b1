#pragma once
// ScopedEnvironment: sets or removes environment variables for one test and puts every touched
// variable back as it was (set to its old value, or removed) when it goes out of scope.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace VovEdoTest {

class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    // Shorthand for one variable set for the scope.
    ScopedEnvironment(const std::string& name, const std::string& value) { Set(name, value); }
    ~ScopedEnvironment() { Restore(); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void Set(const std::string& name, const std::string& value) {
        Remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void Unset(const std::string& name) {
        Remember(name);
        ::unsetenv(name.c_str());
    }
    // Puts everything back now, newest change first; the object can be used again afterwards.
    void Restore() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
        m_saved.clear();
    }

private:
    // Only the value from before the first change of a name is kept.
    void Remember(const std::string& name) {
        for (const auto& saved : m_saved) {
            if (saved.first == name)
                return;
        }
        const char* value = std::getenv(name.c_str());
        m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

} // namespace VovEdoTest
