#include <kelvo/configfileregistry.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace Kelvo {
namespace {

struct Rule {
    CConfigFileRegistry::BindingId id;
    CConfigFileRegistry::Matcher matcher;
    CBinding binding;
};

std::mutex g_rulesMutex;
std::vector<Rule> g_rules; // oldest first
CConfigFileRegistry::BindingId g_nextId = 1;

} // namespace

CConfigFileRegistry& CConfigFileRegistry::GetInstance() {
    static CConfigFileRegistry registry;
    return registry;
}

CBinding CConfigFileRegistry::GetXmlFileBinding(const CDeviceInfo& info) const {
    std::vector<Rule> rules;
    {
        std::lock_guard<std::mutex> guard(g_rulesMutex);
        rules = g_rules;
    }
    // A matcher may be slow or log; it runs on the copy, without the lock.
    for (auto it = rules.rbegin(); it != rules.rend(); ++it) {
        if (it->matcher && it->matcher(info))
            return it->binding;
    }
    return CBinding();
}

CConfigFileRegistry::BindingId CConfigFileRegistry::AddBinding(Matcher matcher, const CBinding& binding) {
    std::lock_guard<std::mutex> guard(g_rulesMutex);
    const BindingId id = g_nextId++;
    g_rules.push_back(Rule{id, std::move(matcher), binding});
    return id;
}

CConfigFileRegistry::BindingId CConfigFileRegistry::AddBindingForSerialNumber(const gcstring& serialNumber,
                                                                              const CBinding& binding) {
    return AddBinding([serialNumber](const CDeviceInfo& info) {
        return info.IsSerialNumberAvailable() && info.GetSerialNumber() == serialNumber;
    }, binding);
}

CConfigFileRegistry::BindingId CConfigFileRegistry::AddBindingForDeviceClass(const gcstring& deviceClass,
                                                                             const CBinding& binding) {
    return AddBinding([deviceClass](const CDeviceInfo& info) {
        return info.IsDeviceClassAvailable() && info.GetDeviceClass() == deviceClass;
    }, binding);
}

bool CConfigFileRegistry::RemoveBinding(BindingId id) {
    std::lock_guard<std::mutex> guard(g_rulesMutex);
    const auto it = std::find_if(g_rules.begin(), g_rules.end(), [id](const Rule& rule) { return rule.id == id; });
    if (it == g_rules.end())
        return false;
    g_rules.erase(it);
    return true;
}

void CConfigFileRegistry::RemoveAllBindings() {
    std::lock_guard<std::mutex> guard(g_rulesMutex);
    g_rules.clear();
}

} // namespace Kelvo
