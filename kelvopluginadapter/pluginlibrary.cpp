#include "pluginlibrary.h"

#include <kelvo/folders.h>
#include <os/environment.h>

namespace Kelvo {
namespace {

// The value of a referenced variable; nothing for one that is unset, and for a name no variable can
// have (the environment could otherwise answer with part of another variable's entry).
std::string VariableValue(std::string_view name) {
    if (name.empty() || name.find('=') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return {};
    const std::optional<std::string> value = KelvoOs::GetEnvironmentVariableFull(std::string(name).c_str());
    return value ? *value : std::string();
}

} // namespace

std::optional<std::string> ExpandEnvironmentReferences(std::string_view text, size_t limit) {
    if (text.find_first_of("$%") == std::string_view::npos) {
        if (text.size() > limit)
            return std::nullopt;
        return std::string(text);
    }
    std::string result;
    bool fits = true;
    const auto append = [&](std::string_view part) {
        if (part.size() > limit - result.size())
            fits = false;
        else
            result.append(part);
    };
    size_t i = 0;
    while (i < text.size() && fits) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (c == '$' && next == '$') {
            append("$");
            i += 2;
        } else if (c == '$' && next == '(') {
            const size_t close = text.find(')', i + 2);
            if (close == std::string_view::npos) {
                append("$(");
                i += 2;
                continue;
            }
            const std::string_view name = text.substr(i + 2, close - i - 2);
            append(name.empty() ? std::string_view("$") : std::string_view(VariableValue(name)));
            i = close + 1;
        } else if (c == '%') {
            if (next == '%') {
                append("%%");
                i += 2;
                continue;
            }
            const size_t close = text.find('%', i + 1);
            if (close == std::string_view::npos) {
                append("%%");
                ++i;
                continue;
            }
            append(VariableValue(text.substr(i + 1, close - i - 1)));
            i = close + 1;
        } else {
            append(text.substr(i, 1));
            ++i;
        }
    }
    if (!fits)
        return std::nullopt;
    return result;
}

CPluginLibrary::~CPluginLibrary() {
    Release();
}

bool CPluginLibrary::Load(const GenICam::gcstring& name, const GenICam::gcstring& folder) {
    m_path.clear();
    m_error.clear();
    const std::optional<std::string> expanded = ExpandEnvironmentReferences(name.str());
    if (!expanded) {
        m_error = "the name expands to more than " + std::to_string(kMaxPluginPathLength) + " bytes";
        return false;
    }
    if (expanded->empty()) {
        m_error = "the name is empty once expanded";
        return false;
    }
    if (expanded->find('\0') != std::string::npos) {
        m_error = "the name holds a NUL byte";
        return false;
    }
    std::string path = *expanded;
    if (KelvoOs::IsRelativePath(path.c_str())) {
        if (folder.empty()) {
            m_error = "no plug-in folder is known for a relative name";
            return false;
        }
        path = folder.str() + getKelvoPathSeperator().str() + path;
        if (path.size() > kMaxPluginPathLength) {
            m_error = "the path is longer than " + std::to_string(kMaxPluginPathLength) + " bytes";
            return false;
        }
    }
    m_path = path;
    // Failures must not raise dialogs on a platform that has them; the previous mode goes back.
    const unsigned int previousMode = KelvoOs::SetProcessErrorMode(1);
    const KelvoOs::ModuleHandle module = KelvoOs::OpenLibrary(path.c_str());
    KelvoOs::SetProcessErrorMode(previousMode);
    if (module == nullptr) {
        m_error = KelvoOs::LastErrorText();
        return false;
    }
    Release();
    m_module = module;
    return true;
}

void CPluginLibrary::Release() {
    if (m_module == nullptr)
        return;
    KelvoOs::ReleaseLibrary(m_module);
    m_module = nullptr;
}

void* CPluginLibrary::GetProcAddress(const char* name) const {
    if (m_module == nullptr)
        return nullptr;
    return KelvoOs::GetSymbol(m_module, name);
}

} // namespace Kelvo
