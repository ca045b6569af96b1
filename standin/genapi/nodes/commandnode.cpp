// <Command>: Execute writes the command value; IsDone reads the device until the value differs.

#include "nodes/valuebase.h"

namespace GenApi {
namespace Engine {
namespace {

class CCommandNode : public CNodeBase, public ICommand {
public:
    using CNodeBase::CNodeBase;

    void Resolve() override {
        CNodeBase::Resolve();
        m_target = IntRef("pValue");
        if (!m_target) m_value = IntConst("Value", 0);
        m_pCommandValue = IntRef("pCommandValue");
        if (!m_pCommandValue) {
            if (!m_desc.Find("CommandValue")) VOVEDO_NODE_THROW(RuntimeException, "has neither <CommandValue> nor <pCommandValue>");
            m_commandValue = IntConst("CommandValue", 1);
        }
    }

    // IValue
    INode* GetNode() override { return this; }
    // "1" while the command has not finished.
    gcstring ToString(bool Verify = false, bool = false) override { return IsDone(Verify) ? "0" : "1"; }
    // "1" or "Execute" executes; "0" does nothing.
    void FromString(const gcstring& ValueStr, bool Verify = true) override {
        if (ValueStr == "1" || ValueStr == "Execute" || ValueStr == "true") return Execute(Verify);
        if (ValueStr == "0" || ValueStr == "false") return;
        ThrowNode<InvalidArgumentException>(__LINE__, "'" + ValueStr.str() + "' is not a command value");
    }
    bool IsValueCacheValid() const override { return false; }
    // ICommand
    void Execute(bool Verify = true) override {
        CNodeMapImpl::CWriteScope scope(m_map);
        CheckWritable();
        int64_t command = CommandValue();
        m_map.Changed(*this);
        if (m_target)
            m_target->SetInt(command, Verify);
        else
            m_value = command;
        m_running = true;
    }
    bool IsDone(bool = true) override {
        CNodeMapImpl::CWriteScope scope(m_map);
        EAccessMode mode = AccessMode();
        if (mode == NI) VOVEDO_NODE_THROW(AccessException, "node is not implemented");
        // The device clears the value when done; a write-only target cannot tell, so it is done.
        if (!m_target) return true;
        if (!IsReadable(m_target->AccessMode())) return true;
        bool done = m_target->GetInt(false, true) != CommandValue();
        // Turning done changes what the device shows: tell the dependents once.
        if (done && m_running) {
            m_running = false;
            m_map.Changed(*this);
        }
        return done;
    }
    EInterfaceType GetPrincipalInterfaceType() const override { return intfICommand; }

protected:
    EAccessMode NaturalAccessMode() const override { return m_target ? m_target->AccessMode() : RW; }

private:
    int64_t CommandValue() { return m_pCommandValue ? m_pCommandValue->GetInt(false, false) : m_commandValue; }

    CNodeBase* m_target = nullptr;
    CNodeBase* m_pCommandValue = nullptr;
    int64_t m_value = 0;
    int64_t m_commandValue = 1;
    bool m_running = false; // executed, not yet seen done
};

} // namespace

CNodeBase* NewCommandNode(CNodeMapImpl& map, const NodeDesc& desc, uint32_t index) {
    return new CCommandNode(map, desc, index);
}

} // namespace Engine
} // namespace GenApi
