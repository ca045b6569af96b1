// Callback handles: unique for the process, so that a stale handle can never remove someone
// else's callback.

#include <mutex>
#include <unordered_map>

#include "nodes/nodebase.h"

namespace GenApi {
namespace Engine {
namespace {

struct Registry {
    std::mutex mutex;
    CallbackHandleType next = 1;
    std::unordered_map<CallbackHandleType, CNodeBase*> nodes;
};

Registry& TheRegistry() {
    static Registry* registry = new Registry; // never destroyed: maps may outlive static destruction
    return *registry;
}

} // namespace

CallbackHandleType NewCallbackHandle(CNodeBase* node) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.mutex);
    CallbackHandleType h = r.next++;
    r.nodes.emplace(h, node);
    return h;
}

void ForgetCallbackHandle(CallbackHandleType handle) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.nodes.erase(handle);
}

} // namespace Engine

bool Deregister(CallbackHandleType hCallback) {
    Engine::Registry& r = Engine::TheRegistry();
    Engine::CNodeBase* node = nullptr;
    {
        // Not held while the node removes it: the node takes its map's lock, and a callback
        // running under that lock may call Deregister too.
        std::lock_guard<std::mutex> guard(r.mutex);
        auto it = r.nodes.find(hCallback);
        if (it == r.nodes.end()) return false;
        node = it->second;
    }
    return node->DeregisterCallback(hCallback);
}

} // namespace GenApi
