/*
 * Resolves a node's value elements once and afterwards routes each read or write to the right
 * place. Resolve must run before the other methods, which rely on the pointers it stores. They
 * then decide in the same order: the index if there is one, else the target, else the constant
 * held here. The index is read anew on each call, so the entry in use can change between two
 * calls. No lock is taken here.
 */
#pragma once
// Where an Integer or Float node's value lives: a constant it owns (<Value>), another node
// (<pValue>, written together with its <pValueCopy> nodes), or a table selected by <pIndex>
// (<ValueIndexed>/<pValueIndexed> with <ValueDefault>/<pValueDefault>).
#ifndef VOVEDO_GENAPI_ENGINE
#error "engine-private header: only the GenApi library includes it"
#endif

#include <vector>

#include "nodes/nodebase.h"

namespace GenApi {
namespace Engine {

template <class T>
class CValueSource {
public:
    // Meant to run once per object: it appends to m_copies and m_table without clearing them.
    void Resolve(CNodeBase& owner) {
        // Has to come first, because Parse reports through m_owner.
        m_owner = &owner;
        const NodeDesc& d = owner.Desc();
        m_target = owner.IntRef("pValue");
        for (const Prop& p : d.props)
            if (p.key == "pValueCopy") m_copies.push_back(owner.IntRefTo(p));
        m_index = owner.IntRef("pIndex");
        if (m_index) {
            for (const Prop& p : d.props) {
                if (p.key == "ValueIndexed")
                    m_table.push_back(Entry{owner.ParseIntText(p.attr, "Index"), nullptr, Parse(p.value, p.key)});
                else if (p.key == "pValueIndexed")
                    m_table.push_back(Entry{owner.ParseIntText(p.attr, "Index"), owner.IntRefTo(p), T()});
            }
            // Both defaults are optional; with neither, an index that matches nothing selects T(),
            // which is zero.
            m_default.node = owner.IntRef("pValueDefault");
            if (const Prop* p = d.Find("ValueDefault")) m_default.value = Parse(p->value, p->key);
        } else if (!m_target) {
            const Prop* p = d.Find("Value");
            if (!p) owner.ThrowNode<RuntimeException>(__LINE__, "has neither <Value>, <pValue> nor <pIndex>");
            m_value = Parse(p->value, p->key);
        }
    }

    // The node the value is read from now, or null for a value held here.
    CNodeBase* Target() const {
        if (m_index) return Selected().node;
        return m_target;
    }
    bool HasOwnLimitsSource() const { return Target() != nullptr; }

    EAccessMode Mode() const {
        CNodeBase* target = Target();
        // A value held here has no other node to restrict it.
        if (!target) return RW;
        EAccessMode mode = target->AccessMode();
        for (CNodeBase* c : m_copies) mode = Combine(mode, c->AccessMode());
        return mode;
    }

    T Get(bool verify, bool ignoreCache) {
        if (m_index) {
            Entry& e = Selected();
            return e.node ? Read(e.node, verify, ignoreCache) : e.value;
        }
        // The copies are never read; the target alone supplies the value.
        return m_target ? Read(m_target, verify, ignoreCache) : m_value;
    }

    void Set(T v, bool verify) {
        if (m_index) {
            Entry& e = Selected();
            if (e.node)
                Write(e.node, v, verify);
            else
                e.value = v;
            return;
        }
        if (!m_target) {
            m_value = v;
            return;
        }
        // The target is written first, then the copies in document order. An exception ends the
        // sequence, and nothing here takes back the writes already made.
        Write(m_target, v, verify);
        for (CNodeBase* c : m_copies) Write(c, v, verify);
    }

private:
    struct Entry {
        int64_t index;
        CNodeBase* node;
        T value;
    };

    T Parse(const std::string& text, std::string_view what) const {
        if constexpr (std::is_same_v<T, double>)
            return m_owner->ParseFloatText(text, what);
        else
            return m_owner->ParseIntText(text, what);
    }
    static T Read(CNodeBase* n, bool verify, bool ignoreCache) {
        if constexpr (std::is_same_v<T, double>)
            return n->GetFloat(verify, ignoreCache);
        else
            return n->GetInt(verify, ignoreCache);
    }
    static void Write(CNodeBase* n, T v, bool verify) {
        if constexpr (std::is_same_v<T, double>)
            n->SetFloat(v, verify);
        else
            n->SetInt(v, verify);
    }
    Entry& Selected() const {
        // For a table with indices 0, 1 and 2, an index of 5 falls through to m_default. If an
        // index occurs twice, the first entry wins.
        int64_t i = m_index->GetInt(false, false);
        for (Entry& e : m_table)
            if (e.index == i) return e;
        return m_default;
    }

    CNodeBase* m_owner = nullptr;
    CNodeBase* m_target = nullptr;
    std::vector<CNodeBase*> m_copies;
    CNodeBase* m_index = nullptr;
    // Mutable so that the const Selected can hand out an entry that Set may overwrite.
    mutable std::vector<Entry> m_table;
    mutable Entry m_default{0, nullptr, T()};
    T m_value = T();
};

} // namespace Engine
} // namespace GenApi
