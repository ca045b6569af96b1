#pragma once
// The variables of SwissKnife, IntSwissKnife, Converter and IntConverter nodes (<pVariable>,
// <Constant>, <Expression>) and the compilation of their formulas.
#ifndef VOVEDO_GENAPI_ENGINE
#error "engine-private header: only the GenApi library includes it"
#endif

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "formula/formula.h"
#include "nodes/valuebase.h"

namespace GenApi {
namespace Engine {

class CFormulaVariables {
public:
    // Collects the variables; extraName (TO / FROM of a converter) becomes the last variable.
    void Resolve(CNodeBase& owner, const char* extraName = nullptr);
    // Compiles the text of the owner's element, sub-expressions substituted in brackets.
    // Throws RuntimeException naming the node.
    Formula::CompiledFormula Compile(const std::string& element, Formula::Mode mode) const;

    // Current values, the extra variable set to extra. The arrays live here: no allocation.
    const int64_t* IntValues(int64_t extra, bool ignoreCache = false);
    const double* FloatValues(double extra, bool ignoreCache = false);
    // NI when a variable is not implemented, NA when one is not available, else mode.
    EAccessMode Mode(EAccessMode mode) const;

private:
    enum class Kind { Value, Min, Max, Inc, Constant };
    struct Variable {
        std::string name;
        Kind kind;
        CNodeBase* node;
        int64_t intConstant;
        double floatConstant;
    };

    CNodeBase* m_owner = nullptr;
    std::vector<Variable> m_variables;
    std::vector<std::string> m_names;
    std::vector<std::pair<std::string, std::string>> m_expressions;
    std::vector<int64_t> m_ints;
    std::vector<double> m_floats;
    bool m_hasExtra = false;
};

} // namespace Engine
} // namespace GenApi

namespace GenApi {
namespace Engine {

inline constexpr double kDoubleMax = std::numeric_limits<double>::max();

// Value type and evaluation of a formula mode.
template <class T>
struct FormulaTraits;
template <>
struct FormulaTraits<int64_t> {
    static constexpr Formula::Mode mode = Formula::Mode::Integer;
    static int64_t Evaluate(const Formula::CompiledFormula& f, CFormulaVariables& v, int64_t extra, bool ignoreCache = false) {
        return f.EvaluateInteger(v.IntValues(extra, ignoreCache));
    }
    // The formula at one end of a range: saturating, so that the ends cannot wrap past each other.
    static int64_t Limit(const Formula::CompiledFormula& f, CFormulaVariables& v, int64_t extra) {
        return f.EvaluateIntegerSaturating(v.IntValues(extra));
    }
    static int64_t Read(CNodeBase* n, bool verify, bool ignoreCache) { return n->GetInt(verify, ignoreCache); }
    static void Write(CNodeBase* n, int64_t value, bool verify) { n->SetInt(value, verify); }
    static int64_t Min(CNodeBase* n) { return n->IntMin(); }
    static int64_t Max(CNodeBase* n) { return n->IntMax(); }
};
template <>
struct FormulaTraits<double> {
    static constexpr Formula::Mode mode = Formula::Mode::Float;
    static double Evaluate(const Formula::CompiledFormula& f, CFormulaVariables& v, double extra, bool ignoreCache = false) {
        return f.EvaluateFloat(v.FloatValues(extra, ignoreCache));
    }
    // Doubles do not wrap; an infinite end becomes the largest double, and NaN stays for the caller.
    static double Limit(const Formula::CompiledFormula& f, CFormulaVariables& v, double extra) {
        const double value = f.EvaluateFloat(v.FloatValues(extra));
        return std::isnan(value) ? value : std::clamp(value, -kDoubleMax, kDoubleMax);
    }
    static double Read(CNodeBase* n, bool verify, bool ignoreCache) { return n->GetFloat(verify, ignoreCache); }
    static void Write(CNodeBase* n, double value, bool verify) { n->SetFloat(value, verify); }
    static double Min(CNodeBase* n) { return n->FloatMin(); }
    static double Max(CNodeBase* n) { return n->FloatMax(); }
};

// SwissKnife (Base = CFloatBase, T = double) and IntSwissKnife (CIntegerBase, int64_t): read-only
// results of <Formula>.
template <class Base, class T>
class CSwissKnifeNodeT : public Base {
public:
    using Base::Base;

    void Resolve() override {
        Base::Resolve();
        m_variables.Resolve(*this);
        m_formula = m_variables.Compile("Formula", FormulaTraits<T>::mode);
        m_representation = ParseRepresentation(this->m_desc.Text("Representation", std::string()), PureNumber);
    }

protected:
    EAccessMode NaturalAccessMode() const override { return m_variables.Mode(RO); }
    // The result is kept until a variable changes (the graph invalidates it), unless a variable
    // reads an uncached register. Besides saving work, this keeps a chain of knives that each read
    // the previous one several times linear instead of exponential.
    T DoGet(bool Verify, bool IgnoreCache) override {
        if (m_valid && !Verify && !IgnoreCache) return m_value;
        T v = FormulaTraits<T>::Evaluate(m_formula, m_variables, 0, IgnoreCache);
        m_value = v;
        m_valid = m_keep;
        return v;
    }
    void InvalidateCache() override { m_valid = false; }
    void DoSet(T, bool) override { this->template ThrowNode<AccessException>(__LINE__, "a formula node cannot be written"); }
    ERepresentation DoRepresentation() override { return m_representation; }

private:
    CFormulaVariables m_variables;
    Formula::CompiledFormula m_formula;
    ERepresentation m_representation = PureNumber;
    T m_value = T();
    bool m_valid = false;
    bool m_keep = false;

public:
    void Linked() override { m_keep = this->GetCachingMode() != NoCache; }
};

// Converter (CFloatBase, double) and IntConverter (CIntegerBase, int64_t): a view of <pValue>
// through FormulaFrom (TO = raw value) and FormulaTo (FROM = value written).
template <class Base, class T>
class CConverterNodeT : public Base {
public:
    using Base::Base;

    void Resolve() override {
        Base::Resolve();
        m_target = this->IntRef("pValue");
        if (!m_target) this->template ThrowNode<RuntimeException>(__LINE__, "converter has no <pValue>");
        m_from.Resolve(*this, "TO");
        m_to.Resolve(*this, "FROM");
        m_formulaFrom = m_from.Compile("FormulaFrom", FormulaTraits<T>::mode);
        m_formulaTo = m_to.Compile("FormulaTo", FormulaTraits<T>::mode);
        m_representation = ParseRepresentation(this->m_desc.Text("Representation", std::string()), PureNumber);
    }

protected:
    EAccessMode NaturalAccessMode() const override { return m_from.Mode(m_target->AccessMode()); }
    T DoGet(bool Verify, bool IgnoreCache) override { return From(FormulaTraits<T>::Read(m_target, Verify, IgnoreCache)); }
    void DoSet(T Value, bool Verify) override {
        FormulaTraits<T>::Write(m_target, FormulaTraits<T>::Evaluate(m_formulaTo, m_to, Value), Verify);
    }
    T DoMin() override { return Limits().first; }
    T DoMax() override { return Limits().second; }
    ERepresentation DoRepresentation() override { return m_representation; }

private:
    T From(T raw) { return FormulaTraits<T>::Evaluate(m_formulaFrom, m_from, raw); }
    // The target's limits mapped through FormulaFrom, holding every value the converter can show:
    // the ends saturate at the type's limits, a decreasing mapping swaps them, and an end that maps
    // to no number leaves the whole range open.
    std::pair<T, T> Limits() {
        T a = FormulaTraits<T>::Limit(m_formulaFrom, m_from, FormulaTraits<T>::Min(m_target));
        T b = FormulaTraits<T>::Limit(m_formulaFrom, m_from, FormulaTraits<T>::Max(m_target));
        if constexpr (std::is_floating_point_v<T>)
            if (std::isnan(a) || std::isnan(b)) return {std::numeric_limits<T>::lowest(), std::numeric_limits<T>::max()};
        return {std::min(a, b), std::max(a, b)};
    }

    CNodeBase* m_target = nullptr;
    CFormulaVariables m_from;
    CFormulaVariables m_to;
    Formula::CompiledFormula m_formulaFrom;
    Formula::CompiledFormula m_formulaTo;
    ERepresentation m_representation = PureNumber;
};

} // namespace Engine
} // namespace GenApi
