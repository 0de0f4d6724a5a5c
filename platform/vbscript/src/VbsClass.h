// Classes a script defines (Class ... End Class) and their instances. An instance is an IDispatch
// object, so scripts, the generic call path and host objects all reach its members the same way.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "VbsAst.h"

namespace orvvbs {

class ScriptObject;

// A field, a Sub or Function, or a property (its Get, Let and Set share the name).
struct ClassMember {
    std::u16string name;  // as declared
    bool isPublic = true;
    int32_t field = -1;              // a field's slot in the instance
    bool isArray = false;            // a field declared with parentheses
    std::vector<int32_t> bounds;     // its upper bounds; empty for a dynamic array
    std::shared_ptr<Procedure> method, get, let, set;
    bool IsField() const { return field >= 0; }
};

struct ClassDef {
    std::u16string name;  // as declared
    int32_t line = 0, column = 0;
    std::vector<ClassMember> members;                     // DISPID = index + 1
    std::unordered_map<std::u16string, int32_t> byName;  // folded name -> index
    int32_t defaultMember = -1;
    int32_t fieldCount = 0;
    const ClassMember* Find(const std::u16string& folded) const {
        const auto it = byName.find(folded);
        return it == byName.end() ? nullptr : &members[static_cast<size_t>(it->second)];
    }
    static DISPID IdOf(int32_t index) { return index + 1; }
    static int32_t IndexOf(DISPID id) { return id - 1; }
};

// New ClassName
struct NewExpr : Expr {
    std::u16string name;
    Symbol* symbol = nullptr;  // found when first reached; a later AddCode may replace its class
    void Eval(Frame& f, VARIANT& out) override;
};

// Me: the instance a method runs for.
struct MeExpr : Expr {
    void Eval(Frame& f, VARIANT& out) override;
};

// The instance's IDispatch.
IDispatch* DispatchOfInstance(ScriptObject& o);
// A field of the instance a method runs for.
VARIANT& FieldOf(ScriptObject& o, int32_t slot);

// The engine's side of its instances: they run their code through it while it lives, and the ones
// a reference cycle keeps alive are freed when it resets or ends.
class InstanceRegistry {
public:
    InstanceRegistry() = default;
    InstanceRegistry(const InstanceRegistry&) = delete;
    InstanceRegistry& operator=(const InstanceRegistry&) = delete;
    void Add(ScriptObject* o) { live_.push_back(o); }
    void Remove(ScriptObject* o);
    // Detaches every instance from the engine (their calls fail, Class_Terminate no longer runs)
    // and empties their fields, which frees the ones only a cycle kept.
    void DetachAll();

private:
    std::vector<ScriptObject*> live_;
};

}  // namespace orvvbs
