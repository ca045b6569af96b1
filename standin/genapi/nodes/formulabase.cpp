// Formula variables and compilation.

#include "nodes/formulabase.h"

#include <cctype>


namespace GenApi {
namespace Engine {

namespace {

bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

} // namespace

void CFormulaVariables::Resolve(CNodeBase& owner, const char* extraName) {
    m_owner = &owner;
    for (const Prop& p : owner.Desc().props) {
        if (p.key == "pVariable") {
            if (p.attr.empty()) owner.ThrowNode<RuntimeException>(__LINE__, "<pVariable> without a Name");
            Variable v{p.attr, Kind::Value, owner.IntRefTo(p), 0, 0};
            // A suffix of the name picks another property of the node.
            size_t dot = p.attr.find('.');
            if (dot != std::string::npos) {
                std::string suffix = p.attr.substr(dot + 1);
                if (suffix == "Min") v.kind = Kind::Min;
                if (suffix == "Max") v.kind = Kind::Max;
                if (suffix == "Inc") v.kind = Kind::Inc;
                // (A missing node has no entries: the variable stays a reference the node cannot read.)
                if (suffix.rfind("Entry.", 0) == 0 && !p.missing) {
                    // Read from the description: the enumeration may not be resolved yet.
                    v.kind = Kind::Constant;
                    CNodeBase* entry = owner.Map().FindNode("EnumEntry_" + p.value + "_" + suffix.substr(6));
                    const Prop* value = entry ? entry->Desc().Find("Value") : nullptr;
                    if (!value) owner.ThrowNode<RuntimeException>(__LINE__, "<pVariable> '" + p.attr + "' names no entry");
                    v.intConstant = owner.ParseIntText(value->value, "Value");
                    v.floatConstant = static_cast<double>(v.intConstant);
                }
            }
            m_variables.push_back(v);
        } else if (p.key == "Constant") {
            if (p.attr.empty()) owner.ThrowNode<RuntimeException>(__LINE__, "<Constant> without a Name");
            double f = owner.ParseFloatText(p.value, "Constant");
            Variable v{p.attr, Kind::Constant, nullptr, 0, f};
            v.intConstant = p.value.find_first_of(".eE") == std::string::npos || p.value.find("0x") != std::string::npos
                                ? owner.ParseIntText(p.value, "Constant")
                                : SaturatedInt(f);
            m_variables.push_back(v);
        } else if (p.key == "Expression") {
            if (p.attr.empty()) owner.ThrowNode<RuntimeException>(__LINE__, "<Expression> without a Name");
            m_expressions.emplace_back(p.attr, p.value);
        }
    }
    m_hasExtra = extraName != nullptr;
    if (m_hasExtra) m_variables.push_back(Variable{extraName, Kind::Constant, nullptr, 0, 0});
    for (const Variable& v : m_variables) m_names.push_back(v.name);
    m_ints.assign(m_variables.size(), 0);
    m_floats.assign(m_variables.size(), 0);
}

Formula::CompiledFormula CFormulaVariables::Compile(const std::string& element, Formula::Mode mode) const {
    const Prop* p = m_owner->Desc().Find(element);
    if (!p) m_owner->ThrowNode<RuntimeException>(__LINE__, "has no <" + element + ">");
    // One round of substitution: a sub-expression naming another is left unknown and refused.
    std::string text;
    const std::string& src = p->value;
    for (size_t i = 0; i < src.size();) {
        if (IsNameStart(src[i]) && (i == 0 || !IsNameChar(src[i - 1]))) {
            size_t j = i;
            while (j < src.size() && IsNameChar(src[j])) ++j;
            std::string name = src.substr(i, j - i);
            bool replaced = false;
            for (const auto& [exprName, exprText] : m_expressions)
                if (name == exprName) {
                    text += "(" + exprText + ")";
                    replaced = true;
                    break;
                }
            if (!replaced) text += name;
            i = j;
        } else {
            text += src[i++];
        }
    }
    try {
        return Formula::CompiledFormula::Compile(text, m_names, mode);
    } catch (const GenericException& e) {
        m_owner->ThrowNode<RuntimeException>(__LINE__, "<" + element + "> does not compile: " + e.GetDescription());
    }
}

const int64_t* CFormulaVariables::IntValues(int64_t extra, bool ignoreCache) {
    for (size_t i = 0; i < m_variables.size(); ++i) {
        const Variable& v = m_variables[i];
        switch (v.kind) {
        case Kind::Value: m_ints[i] = v.node->GetInt(false, ignoreCache); break;
        case Kind::Min: m_ints[i] = v.node->IntMin(); break;
        case Kind::Max: m_ints[i] = v.node->IntMax(); break;
        case Kind::Inc: m_ints[i] = v.node->IntInc(); break;
        case Kind::Constant: m_ints[i] = v.intConstant; break;
        }
    }
    if (m_hasExtra) m_ints.back() = extra;
    return m_ints.data();
}

const double* CFormulaVariables::FloatValues(double extra, bool ignoreCache) {
    for (size_t i = 0; i < m_variables.size(); ++i) {
        const Variable& v = m_variables[i];
        switch (v.kind) {
        case Kind::Value: m_floats[i] = v.node->GetFloat(false, ignoreCache); break;
        case Kind::Min: m_floats[i] = v.node->FloatMin(); break;
        case Kind::Max: m_floats[i] = v.node->FloatMax(); break;
        case Kind::Inc: m_floats[i] = static_cast<double>(v.node->IntInc()); break;
        case Kind::Constant: m_floats[i] = v.floatConstant; break;
        }
    }
    if (m_hasExtra) m_floats.back() = extra;
    return m_floats.data();
}

EAccessMode CFormulaVariables::Mode(EAccessMode mode) const {
    for (const Variable& v : m_variables) {
        if (!v.node) continue;
        EAccessMode m = v.node->AccessMode();
        if (m == NI) return NI;
        if (m == NA) mode = NA;
    }
    return mode;
}

} // namespace Engine
} // namespace GenApi
