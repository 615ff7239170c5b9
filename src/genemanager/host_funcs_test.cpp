/*
 * Tests the host function table with the modules built from it, and then the four debug functions
 * by themselves. The table tests build modules for a fresh gene through BuildFor and compare them
 * with the SDK's import list, with expected categories and with a registrar added for the test.
 * The table and the registrars belong to the whole process, so tests take the lock to look at them
 * and undo what they add. The debug tests use a fixture that is itself the HostCall, with a fake
 * instance as memory and a trace that is put into the context only on request.
 */
#include "genemanager/host_funcs.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/json.h"
#include "base/path.h"
#include "genemanager/as_memory.h"
#include "genemanager/call_context.h"
#include "genemanager/debug_trace.h"
#include "genemanager/gene_runtime.h"
#include "genemanager/host_groups.h"
#include "genemanager/testing/fake_instance_test.h"

namespace genemanager {
namespace {

using platform::wasm::ValType;
using testing::FakeInstance;

// The host imports the gene SDK declares, with their argument kinds.
base::Json SDKImports() {
  // The file is looked for under ORLUNE_SOURCE_DIR, or under the working folder when that is not
  // set. If it cannot be read the test is marked as failed and "{}" is parsed instead, so the
  // caller stops at its size check.
  const char* source = std::getenv("ORLUNE_SOURCE_DIR");
  auto text = base::ReadFile(std::string(source ? source : ".") + "/tests/sdk/host-imports.json");
  EXPECT_TRUE(text.ok());
  return base::ParseJson(text.ok() ? *text : "{}").value();
}

// Every argument counts as an i32, whatever kind the list gives it. Two arguments with the result
// "none" make a signature of two i32 and no results; any result but "none" and "i64" is an i32.
platform::wasm::Signature SignatureOf(const base::Json& import) {
  platform::wasm::Signature sig;
  sig.params.assign(import["args"].size(), ValType::kI32);
  const std::string result = import["result"];
  if (result == "i64") {
    sig.results = {ValType::kI64};
  } else if (result != "none") {
    sig.results = {ValType::kI32};
  }
  return sig;
}

// Builds the modules for a throwaway gene and returns them; the shared pointer keeps them alive
// after gene and runtime are gone. As a side effect the process-wide table is rewritten for
// `root`.
std::shared_ptr<const platform::wasm::HostModules> BuildFor(const std::string& root) {
  schemas::WASMGene gene;
  auto runtime = NewGeneRuntime();
  gene.wasm_runtime.store(runtime);
  EXPECT_TRUE(instantiateHost(gene, root).ok());
  return runtime->HostModules();
}

TEST(HostTable, EveryHostFunctionOfTheSDKCanBeImportedFromEveryHostModule) {
  auto modules = BuildFor("/root");
  ASSERT_TRUE(modules);
  base::Json sdk = SDKImports();
  // Without a fixed count an empty list would let the loops below pass without checking anything.
  ASSERT_EQ(sdk["imports"].size(), 122u);
  {
    // The block ends the read lock before the second BuildFor below, which needs the same lock for
    // writing and would otherwise wait for its own thread.
    std::shared_lock lock(HostFuncTableLock());
    EXPECT_EQ(HostFuncTable().size(), 122u);
  }
  for (const base::Json& import : sdk["imports"]) {
    const std::string name = import["name"];
    for (const base::Json& module : sdk["hostModules"]) {
      const auto* fn = modules->Find(module.get<std::string>(), name);
      // Has to be an ASSERT, since the next line dereferences `fn`.
      ASSERT_NE(fn, nullptr) << module << "." << name;
      EXPECT_EQ(fn->sig, SignatureOf(import)) << module << "." << name;
    }
  }
  ASSERT_NE(modules->Find("env", "abort"), nullptr);
  EXPECT_EQ(modules->Find("env", "abort")->sig.params.size(), 4u);
  const auto* trace = modules->Find("env", "trace");
  ASSERT_NE(trace, nullptr);
  // The message, an i32 that wasmHostTrace ignores, and five f64.
  EXPECT_EQ(trace->sig.params,
            (std::vector<ValType>{ValType::kI32, ValType::kI32, ValType::kF64, ValType::kF64,
                                  ValType::kF64, ValType::kF64, ValType::kF64}));
  EXPECT_EQ(modules->Find("env", "println"), nullptr) << "env offers only abort and trace";
  for (const base::Json& module : sdk["hostModules"])
    EXPECT_EQ(modules->Shared(module.get<std::string>()), modules->Shared("index"))
        << module << " shares the one copy of the table";
  EXPECT_EQ(modules->Find("index", "abort"), nullptr);

  auto again = BuildFor("/root");
  std::shared_lock lock(HostFuncTableLock());
  EXPECT_EQ(HostFuncTable().size(), 122u) << "a second gene rewrites the same entries";
}

TEST(HostTable, GroupsDeclareTheirCategoriesAndLetters) {
  // Fills the table, so the test also works when it runs alone; the modules themselves are not
  // needed.
  BuildFor("/root");
  // An empty category or set expects that the group declares none.
  struct Case {
    const char* name;
    const char* category;
    std::set<std::string> letters;
  };
  const Case cases[] = {
      {"println", "debug", {"w"}},
      {"profile", "debug", {"r"}},
      {"cryptoHash", "crypto", {}},
      {"cryptoXChaChaEncrypt", "crypto", {}},
      {"readFile", "file", {"r"}},
      {"copyFile", "file", {"r", "w", "c"}},
      {"rmdir", "file", {"d"}},
      {"executeHTTPRequest", "web", {"r", "w"}},
      {"clearMultiHTTPRequests", "web", {"w"}},
      {"regexMatch", "", {}},
      {"sqlOpen", "database", {"c", "w"}},
      {"getSecret", "secrets", {"r"}},
      {"kvSet", "", {}},
      {"getSettingForVariant", "settings", {"r"}},
      {"getUnixTime", "system", {}},
      {"reportProgress", "task", {"w"}},
      {"wsConnect", "web", {"c", "w"}},
  };
  std::shared_lock lock(HostFuncTableLock());
  for (const Case& c : cases) {
    auto it = HostFuncTable().find(c.name);
    ASSERT_NE(it, HostFuncTable().end()) << c.name;
    EXPECT_EQ(it->second.fn_category, c.category) << c.name;
    EXPECT_EQ(it->second.fn_permissions, c.letters) << c.name;
  }
}

TEST(HostTable, RegistrarsRunInOrderWithTheRootFolderAndLaterOnesWin) {
  EXPECT_EQ(HostFuncGroupRegistrars().size(), 13u);
  // A group added after the thirteen, taken out again when it goes.
  struct Added {
    // Adds a registrar at the end of the list for as long as the object lives. The destructor
    // removes whatever is last, so nothing else may be added after it and left there.
    explicit Added(HostFuncRegistrar registrar) {
      std::unique_lock lock(HostFuncTableLock());
      HostFuncRegistrars().push_back(std::move(registrar));
    }
    ~Added() {
      std::unique_lock lock(HostFuncTableLock());
      HostFuncRegistrars().pop_back();
    }
  };
  std::vector<std::string> roots;
  std::shared_ptr<const platform::wasm::HostModules> first, second;
  {
    // Runs inside BuildFor with the write lock already held, so it calls PutHostFunc without
    // locking. It runs after the groups, so its readFile, which always returns 7, replaces theirs.
    // The enclosing block removes it before `roots`, which it refers to, goes away.
    Added added([&roots](const HostContext& ctx) {
      roots.push_back(ctx.root_dir);
      PutHostFunc(
          "readFile",
          {platform::wasm::HostFunc([](platform::wasm::HostCall&, std::uint32_t) { return 7u; }),
           "file",
           {"r"}});
    });
    first = BuildFor("/home/a/Orlune");
    second = BuildFor("/home/b/Orlune");
  }
  EXPECT_EQ(roots, (std::vector<std::string>{"/home/a/Orlune", "/home/b/Orlune"}));
  // Built after the added registrar is gone: the file group's registrar writes its own readFile
  // over the one that returns 7.
  auto third = BuildFor("/home/c/Orlune");

  // Genes keep the functions they were built with when the table changes later.
  FakeInstance instance;
  struct Call : platform::wasm::HostCall {
    FakeInstance& i;
    base::ContextPtr ctx = base::Background();
    explicit Call(FakeInstance& i) : i(i) {}
    const base::ContextPtr& context() const override { return ctx; }
    platform::wasm::Instance& instance() override { return i; }
    base::Error Exit(std::uint32_t) override { return base::Error("exit"); }
  } call(instance);
  // Calls readFile through the "fileio" module with the pointer 0. The replacement answers 7 and
  // the group's own function 0, which tells which one a gene was built with.
  auto read_file = [&](const auto& modules) {
    std::vector<platform::wasm::Value> args{platform::wasm::Value::I32(0)};
    std::vector<platform::wasm::Value> results(1);
    EXPECT_TRUE(modules->Find("fileio", "readFile")->fn(call, args, results).ok());
    return results[0].u32();
  };
  EXPECT_EQ(read_file(first), 7u);
  EXPECT_EQ(read_file(second), 7u);
  EXPECT_EQ(read_file(third), 0u) << "the group's own entry is back";
}

TEST(HostTable, AClosedRuntimeGetsNoHostModules) {
  schemas::WASMGene gene;
  auto runtime = NewGeneRuntime();
  gene.wasm_runtime.store(runtime);
  ASSERT_TRUE(runtime->Close(base::Background()).ok());
  // The runtime is still there, so instantiateHost goes through the whole build and fails only at
  // SetHostModules, whose error it passes on. The gene without a runtime below fails before
  // anything is built.
  auto status = instantiateHost(gene, "/root");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "runtime closed");
  schemas::WASMGene without;
  EXPECT_EQ(instantiateHost(without, "/root").error().message(), "gene has no runtime");
}

// Calls a host function as the runtime would, with a debug trace in the context or not.
class DebugHostFunctions : public ::testing::Test, public platform::wasm::HostCall {
 protected:
  const base::ContextPtr& context() const override { return ctx_; }
  platform::wasm::Instance& instance() override { return memory_; }
  base::Error Exit(std::uint32_t) override { return base::Error("exit"); }

  // Has to come before Run, because the functions look for the debugger in the context at the time
  // of the call.
  void WithTrace() { ctx_ = WithTextValue(base::Background(), kDebuggerKey, trace_); }

  std::uint32_t Text(std::string_view text) {
    // Puts the text into the fake instance's memory and returns its pointer, as a gene would pass
    // it.
    return wasmWriteString(base::Background(), memory_, text).value();
  }

  void Run(const platform::wasm::HostFunction& fn, std::vector<platform::wasm::Value> args) {
    // Sized by the signature, so a function without results gets an empty vector. The ASSERT below
    // leaves only Run; the test itself goes on.
    std::vector<platform::wasm::Value> results(fn.sig.results.size());
    ASSERT_TRUE(fn.fn(*this, args, results).ok());
  }

  static platform::wasm::Value I32(std::uint32_t v) {
    return platform::wasm::Value::I32(static_cast<std::int32_t>(v));
  }

  base::ContextPtr ctx_ = base::Background();
  FakeInstance memory_;
  // Exists even when it is not in the context, so a test can show that nothing was written to it.
  std::shared_ptr<DebugObject> trace_ = std::make_shared<DebugObject>();
};

TEST_F(DebugHostFunctions, AbortRecordsItsMessageAndReturns) {
  WithTrace();
  Run(wasmHostEnvAbort(), {I32(Text("x must be positive")), I32(Text("gene.ts")), I32(34), I32(3)});
  EXPECT_EQ(trace_->AbortMessage(), "x must be positive  at gene.ts:34:3");
  EXPECT_NE(trace_->Log().find("] [abort] x must be positive  at gene.ts:34:3\n"),
            std::string::npos);

  // Neither 0 nor 3 can be read as a text here, and each falls back to its own wording. The second
  // abort also replaces the message of the first.
  Run(wasmHostEnvAbort(), {I32(0), I32(3), I32(12), I32(5)});
  EXPECT_EQ(trace_->AbortMessage(), "<decode error>  at <unknown>:12:5");
}

TEST_F(DebugHostFunctions, PrintlnTraceAndProfileWriteCutTextsToTheTrace) {
  WithTrace();
  // 599 bytes of "a", then a two-byte letter across the 512-byte cut.
  std::string long_text = std::string(511, 'a') + "é" + std::string(87, 'b');
  Run(wasmHostPrintln(), {I32(Text(long_text))});
  const std::uint32_t hello = Text("hello");
  // The 2 and the five numbers are accepted but do not appear in the log.
  Run(wasmHostTrace(), {I32(hello), I32(2), platform::wasm::Value::F64(1),
                        platform::wasm::Value::F64(2), platform::wasm::Value::F64(0),
                        platform::wasm::Value::F64(0), platform::wasm::Value::F64(0)});
  Run(wasmHostProfile(), {I32(Text(std::string(200, 'L')))});
  Run(wasmHostPrintln(), {I32(0)});  // unreadable: nothing

  const std::string log = trace_->Log();
  // The cut counts bytes, not letters: 512 bytes keep the 511 letters "a" and only the first byte
  // of the two-byte letter.
  const std::string println = "(println) " + long_text.substr(0, 512) + "\n";
  EXPECT_NE(log.find(println), std::string::npos);
  EXPECT_NE(log.find("] [trace] hello\n"), std::string::npos);
  // One line from println and one from trace. The profile goes to the checkpoints instead, and the
  // unreadable println writes nothing.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
  auto checkpoints = trace_->ProfileCheckpoints();
  ASSERT_EQ(checkpoints.size(), 1u);
  // The label of 200 letters is cut to 128.
  EXPECT_EQ(checkpoints[0].label, std::string(128, 'L'));
  // The size of the fake instance's memory, one WebAssembly page of 64 KiB.
  EXPECT_EQ(checkpoints[0].mem_bytes, 65536u);
}

TEST_F(DebugHostFunctions, WithoutATraceNothingIsWritten) {
  // Covers a context without the debugger key and one that holds a value of the wrong type under
  // it; both must act as if there were no trace.
  for (const std::any& value : {std::any(), std::any(std::string("not a trace"))}) {
    ctx_ = value.has_value() ? WithTextValue(base::Background(), kDebuggerKey, value)
                             : base::Background();
    Run(wasmHostPrintln(), {I32(Text("hi"))});
    Run(wasmHostProfile(), {I32(Text("label"))});
    Run(wasmHostEnvAbort(), {I32(Text("boom")), I32(0), I32(1), I32(1)});
  }
  EXPECT_EQ(trace_->Log(), "");
  EXPECT_TRUE(trace_->ProfileCheckpoints().empty());
}

}  // namespace
}  // namespace genemanager
