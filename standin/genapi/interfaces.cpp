// Out-of-line destructors: they anchor each interface's type information in this library, so that
// dynamic_cast works across every shared object that uses the node map.

#include <genapi/genapi.h>

namespace GenApi {

IBase::~IBase() = default;
INode::~INode() = default;
IValue::~IValue() = default;
IInteger::~IInteger() = default;
IFloat::~IFloat() = default;
IBoolean::~IBoolean() = default;
ICommand::~ICommand() = default;
IString::~IString() = default;
IEnumEntry::~IEnumEntry() = default;
IEnumeration::~IEnumeration() = default;
IRegister::~IRegister() = default;
ICategory::~ICategory() = default;
IPort::~IPort() = default;
IDestroy::~IDestroy() = default;
INodeMap::~INodeMap() = default;
CNodeCallback::~CNodeCallback() = default;

} // namespace GenApi
