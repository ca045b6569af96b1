#pragma once
// CPluginLibrary: the one owner of an interception plug-in's module. It expands environment
// references in the configured name, finds the file (a relative name lives in the plug-in folder),
// loads it, looks its exports up and releases it when it goes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <genapi/gcstring.h>
#include <os/dynlib.h>

namespace Kelvo {

// The longest path an expansion may produce; longer results (a variable repeated many times, say)
// fail the load instead of exhausting memory. No file system takes a longer path.
inline constexpr size_t kMaxPluginPathLength = 4096;

// Expands environment references, left to right, in one pass (values are not expanded again):
//   "$$" -> "$";  "$(NAME)" -> the value of NAME;  "$()" -> "$";  "$(" with no ")" after it is
//   copied as it stands;  "%NAME%" -> the value of NAME;  "%%" is copied as "%%";  a "%" with no
//   later "%" is copied doubled;  anything else, a lone "$" too, is copied.
// A variable that is unset (or whose name no variable can have: empty, or containing '=') expands
// to nothing, as does an empty one. A text without '$' and '%' comes back unchanged. Nullopt when
// the result would exceed `limit` bytes.
std::optional<std::string> ExpandEnvironmentReferences(std::string_view text, size_t limit = kMaxPluginPathLength);

class CPluginLibrary {
public:
    CPluginLibrary() = default;
    // Releases the module held.
    ~CPluginLibrary();
    CPluginLibrary(const CPluginLibrary&) = delete;
    CPluginLibrary& operator=(const CPluginLibrary&) = delete;

    // Expands `name`, takes it as it is when the result is absolute and as relative to `folder`
    // otherwise, and loads that file. On success any module held before is released and the new
    // one kept; on failure the one held stays, and Error() says why. A name that expands to nothing
    // or to a path with a NUL byte, a relative name without a folder, and a path over
    // kMaxPluginPathLength fail without a load.
    bool Load(const GenICam::gcstring& name, const GenICam::gcstring& folder);
    // Gives the module back; no effect when none is held.
    void Release();

    bool IsLoaded() const noexcept { return m_module != nullptr; }
    KelvoOs::ModuleHandle GetModule() const noexcept { return m_module; }
    // The export `name`, or null when there is no module or no such export.
    void* GetProcAddress(const char* name) const;
    // The path of the last load, once expanded and resolved (empty when it did not get that far).
    const std::string& GetPath() const noexcept { return m_path; }
    // Why the last Load failed.
    const std::string& Error() const noexcept { return m_error; }

private:
    KelvoOs::ModuleHandle m_module = nullptr;
    std::string m_path;
    std::string m_error;
};

} // namespace Kelvo
