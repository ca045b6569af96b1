#pragma once
// Node callbacks: called after a node's value changed or was invalidated, also when a node it
// depends on changed. Inside-lock callbacks run with the map lock held and may write nodes.

#include <genapi/node.h>

namespace GenApi {

class CNodeCallback {
public:
    CNodeCallback(INode* pNode, ECallbackType CallbackType) : m_pNode(pNode), m_CallbackType(CallbackType) {}
    virtual ~CNodeCallback();
    virtual void operator()(ECallbackType CallbackType) const = 0;
    virtual void Destroy() = 0;
    INode* GetNode() const { return m_pNode; }

protected:
    INode* m_pNode;
    ECallbackType m_CallbackType;
};

// Calls a free function with the node when the callback type matches.
template <class Function>
class Function_NodeCallback : public CNodeCallback {
public:
    Function_NodeCallback(INode* pNode, const Function& function, ECallbackType CallbackType)
        : CNodeCallback(pNode, CallbackType), m_pFunction(function) {}
    void operator()(ECallbackType CallbackType) const override {
        if (m_pFunction && CallbackType == m_CallbackType) m_pFunction(m_pNode);
    }
    void Destroy() override { delete this; }

private:
    const Function m_pFunction;
};

// Calls a member of a client object with the node when the callback type matches.
template <class Client, class Member>
class Member_NodeCallback : public CNodeCallback {
public:
    Member_NodeCallback(INode* pNode, Client& client, Member member, ECallbackType CallbackType)
        : CNodeCallback(pNode, CallbackType), m_Client(client), m_pMemberFunc(member) {}
    void operator()(ECallbackType CallbackType) const override {
        if (m_pMemberFunc && CallbackType == m_CallbackType) (m_Client.*m_pMemberFunc)(m_pNode);
    }
    void Destroy() override { delete this; }

private:
    Client& m_Client;
    Member m_pMemberFunc;
};

template <class Function>
CNodeCallback* make_NodeCallback(INode* pNode, Function function, ECallbackType CallbackType) {
    return new Function_NodeCallback<Function>(pNode, function, CallbackType);
}

template <class Client, class Member>
CNodeCallback* make_NodeCallback(INode* pNode, Client& client, Member member, ECallbackType CallbackType) {
    return new Member_NodeCallback<Client, Member>(pNode, client, member, CallbackType);
}

// Registers client.member(node) on the node; returns 0 for a null node.
template <class Client, class Member>
CallbackHandleType Register(INode* pNode, Client& client, Member member, ECallbackType CallbackType = cbPostInsideLock) {
    if (!pNode) return 0;
    return pNode->RegisterCallback(make_NodeCallback(pNode, client, member, CallbackType));
}

// Registers function(node) on the node; returns 0 for a null node.
inline CallbackHandleType Register(INode* pNode, void (*function)(INode*), ECallbackType CallbackType = cbPostInsideLock) {
    if (!pNode) return 0;
    return pNode->RegisterCallback(make_NodeCallback(pNode, function, CallbackType));
}

// Removes a callback by handle from whichever live node holds it; false when unknown.
bool Deregister(CallbackHandleType hCallback);

} // namespace GenApi
