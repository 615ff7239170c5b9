/*
 * Finds which function imports each function export can reach through direct calls. ReadOwnCode
 * gathers the call lists, the indirect-call flags and the segment and table instructions in one
 * pass over the bodies. Reach turns the call lists into components with finished import sets, and
 * ImportsReachedByExports looks each function export up there. The results are keyed by function
 * index, so both steps must see the same index space: inserting a function import between them
 * would make the lists point at the wrong functions.
 */
#include "platform/wasm/rewrite/own_code.h"

#include <algorithm>
#include <limits>

namespace platform::wasm::rewrite {
namespace {

// Marks a function not yet entered, and a component not yet merged into any other.
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// The call graph of the defined functions, cut into strongly connected components (iterative
// Tarjan, so that deep call chains cannot exhaust the stack). A component is complete only after
// every component it calls into, so its reach is the union of its members' own imports and the
// reaches of those components, each computed once.
class Reach {
 public:
  Reach(const wabt::Module& module, const OwnCode& code)
      : imports_(module.num_func_imports),
        callees_(code.callees),
        indirect_(code.indirect),
        order_(callees_.size(), kNone),
        low_(callees_.size(), 0),
        component_(callees_.size(), kNone),
        on_stack_(callees_.size(), false) {
    // Starting from every unentered function gives each defined function a component, including
    // those no export reaches, so Of can index without checking for kNone.
    for (std::size_t f = imports_; f < callees_.size(); ++f) {
      if (order_[f] == kNone) Walk(static_cast<wabt::Index>(f));
    }
  }

  // The function imports `func` reaches, by function index ascending; nothing when unknown.
  std::optional<std::vector<std::uint32_t>> Of(wabt::Index func) const {
    // An exported import reaches just itself; it has no component of its own.
    if (func < imports_) return std::vector<std::uint32_t>{func};
    // Also catches the invalid index that a failed lookup yields.
    if (func >= component_.size()) return std::nullopt;
    const Component& c = components_[component_[func]];
    if (c.unknown) return std::nullopt;
    return c.imports;
  }

 private:
  struct Component {
    bool unknown = false;
    std::vector<std::uint32_t> imports;
  };
  struct Frame {
    wabt::Index func;
    std::size_t next = 0;
  };

  void Enter(wabt::Index f) {
    order_[f] = low_[f] = next_order_++;
    stack_.push_back(f);
    on_stack_[f] = true;
    frames_.push_back(Frame{f});
  }

  // Example with imports 0 and 1, where 2 calls 3 and 0, and 3 calls 2 and 1: order is 0 for 2 and
  // 1 for 3. The call back to 2 lowers low of 3 to 0, so 3 does not complete alone; 2 then
  // completes both, with reach {0, 1}.
  void Walk(wabt::Index root) {
    Enter(root);
    while (!frames_.empty()) {
      Frame& frame = frames_.back();
      // Copied because Enter may grow frames_, which leaves `frame` dangling.
      const wabt::Index f = frame.func;
      if (frame.next < callees_[f].size()) {
        const wabt::Index g = callees_[f][frame.next++];
        if (g < imports_ || g >= callees_.size()) continue;
        if (order_[g] == kNone) {
          Enter(g);
        } else if (on_stack_[g]) {
          // A callee already off the stack belongs to a finished component and must not lower this
          // value, or separate components would be fused.
          low_[f] = std::min(low_[f], order_[g]);
        }
        continue;
      }
      frames_.pop_back();
      if (!frames_.empty()) {
        const wabt::Index parent = frames_.back().func;
        // Takes the place of the step after a recursive call returns: what the callee could get
        // back to, its caller can too.
        low_[parent] = std::min(low_[parent], low_[f]);
      }
      if (low_[f] == order_[f]) Complete(f);
    }
  }

  // Pops the component whose first-entered function is `head` and computes its reach.
  void Complete(wabt::Index head) {
    const auto id = static_cast<std::uint32_t>(components_.size());
    std::vector<wabt::Index> members;
    wabt::Index m;
    do {
      m = stack_.back();
      stack_.pop_back();
      on_stack_[m] = false;
      component_[m] = id;
      members.push_back(m);
    } while (m != head);

    Component c;
    for (wabt::Index member : members) {
      c.unknown = c.unknown || indirect_[member];
      for (wabt::Index g : callees_[member]) {
        if (c.unknown) break;
        if (g < imports_) {
          c.imports.push_back(g);
          continue;
        }
        if (g >= callees_.size()) continue;
        const std::uint32_t other = component_[g];
        // Calls inside the component add nothing new, as each member's own list is read here
        // anyway.
        if (other == id || merged_into_[other] == id) continue;
        merged_into_[other] = id;
        const Component& callee = components_[other];
        if (callee.unknown) {
          c.unknown = true;
          break;
        }
        c.imports.insert(c.imports.end(), callee.imports.begin(), callee.imports.end());
      }
      if (c.unknown) break;
    }
    if (c.unknown) {
      // A partial list would depend on where the loop stopped, so none is kept.
      c.imports = {};
    } else {
      // Several members may call the same import, or reach it through different components.
      std::sort(c.imports.begin(), c.imports.end());
      c.imports.erase(std::unique(c.imports.begin(), c.imports.end()), c.imports.end());
    }
    components_.push_back(std::move(c));
    merged_into_.push_back(kNone);
  }

  const wabt::Index imports_;
  // Held by reference, so the OwnCode must outlive this object. Declared before the vectors that
  // the constructor sizes from it.
  const std::vector<std::vector<wabt::Index>>& callees_;
  const std::vector<bool>& indirect_;
  std::vector<std::uint32_t> order_;
  std::vector<std::uint32_t> low_;
  std::vector<std::uint32_t> component_;
  std::vector<bool> on_stack_;
  std::vector<wabt::Index> stack_;
  std::vector<Frame> frames_;
  std::vector<Component> components_;
  // By component: the last component that merged its reach in, so that each is merged once.
  std::vector<std::uint32_t> merged_into_;
  std::uint32_t next_order_ = 0;
};

}  // namespace

// Answers false for a kind that ReadOwnCode does not record, even if the code holds such an
// instruction.
bool OwnCode::Uses(std::initializer_list<wabt::ExprType> kinds) const {
  return std::any_of(kinds.begin(), kinds.end(), [&](wabt::ExprType kind) {
    return std::find(segment_and_table_kinds.begin(), segment_and_table_kinds.end(), kind) !=
           segment_and_table_kinds.end();
  });
}

OwnCode ReadOwnCode(wabt::Module& module) {
  OwnCode code;
  // Sized for imports too, so that a function index needs no offset.
  code.callees.resize(module.funcs.size());
  code.indirect.assign(module.funcs.size(), false);
  std::vector<wabt::ExprType>& kinds = code.segment_and_table_kinds;
  for (std::size_t f = module.num_func_imports; f < module.funcs.size(); ++f) {
    std::vector<wabt::Index>& callees = code.callees[f];
    bool indirect = false;
    ForEachExpr(module.funcs[f]->exprs, [&](const wabt::Expr& e) {
      switch (e.type()) {
        case wabt::ExprType::Call:
          callees.push_back(module.GetFuncIndex(wabt::cast<wabt::CallExpr>(&e)->var));
          break;
        case wabt::ExprType::ReturnCall:
          callees.push_back(module.GetFuncIndex(wabt::cast<wabt::ReturnCallExpr>(&e)->var));
          break;
        case wabt::ExprType::CallIndirect:
        case wabt::ExprType::ReturnCallIndirect:
        case wabt::ExprType::CallRef:
          indirect = true;
          break;
        case wabt::ExprType::MemoryInit:
        case wabt::ExprType::DataDrop:
        case wabt::ExprType::ElemDrop:
        case wabt::ExprType::TableSet:
        case wabt::ExprType::TableFill:
        case wabt::ExprType::TableCopy:
        case wabt::ExprType::TableInit:
        case wabt::ExprType::TableGrow:
          // Each kind is kept once, so the list stays at eight entries at the most.
          if (std::find(kinds.begin(), kinds.end(), e.type()) == kinds.end())
            kinds.push_back(e.type());
          break;
        default:
          break;
      }
    });
    code.indirect[f] = indirect;
  }
  return code;
}

std::vector<std::optional<std::vector<std::uint32_t>>> ImportsReachedByExports(
    const wabt::Module& module, const OwnCode& code,
    const std::vector<std::uint32_t>& import_positions) {
  const Reach reach(module, code);
  std::vector<std::optional<std::vector<std::uint32_t>>> out;
  out.reserve(module.exports.size());
  for (const wabt::Export* exp : module.exports) {
    if (exp->kind != wabt::ExternalKind::Func) {
      // Keeps the result in step with the positions in module.exports.
      out.emplace_back();
      continue;
    }
    auto reached = reach.Of(module.GetFuncIndex(exp->var));
    if (reached) {
      for (std::uint32_t& import : *reached)
        import = import_positions[import];
    }
    out.push_back(std::move(reached));
  }
  return out;
}

}  // namespace platform::wasm::rewrite
