/*
 * Runs the WebAssembly runtime end to end against fixture modules: bytes are compiled to a shared
 * module, linked with a set of host functions into an instance, and the instance's exports are
 * called. The helpers at the top carry each of these steps and report failures to gtest, so most
 * tests hold just inputs and expected values. An instance answers only on the thread that made it,
 * so tests with worker threads create, call and drop it there. Deadlines and idle windows run on a
 * manual clock that the test thread advances once the module has signalled that it is running. The
 * last groups cover AssemblyScript strings, the on-disk folder of kept rewrites and concurrent
 * instantiation.
 */
#include "platform/wasm/wasm.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "base/context.h"
#include "base/timers.h"

namespace platform::wasm {
namespace {

using namespace std::chrono_literals;

// Activity is sampled only where a test asks for it, so idle windows on a manual clock are exact.
const bool kConfigured = [] {
  // The initializer of a namespace-scope constant runs before main, so the options are in place
  // before the first test compiles a module.
  RuntimeOptions options;
  options.activity_sample_period = 0ms;
  return Configure(options).ok();
}();

// A missing file records a test failure but does not stop the caller, which goes on with an empty
// vector.
std::vector<std::uint8_t> Fixture(const std::string& name) {
  std::ifstream in(std::string(ORLUNE_WASM_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  // The default-constructed iterator marks the end of the stream, so this copies the whole file
  // byte for byte; binary mode above keeps line endings untouched.
  return {std::istreambuf_iterator<char>(in), {}};
}

// Returns null after recording the failure. EXPECT is used because gtest's ASSERT macros can only
// return from void functions, so the caller decides whether to go on.
ModulePtr MustCompile(const std::string& name, ModuleLimits limits = {}) {
  auto m = Compile(Fixture(name), limits);
  EXPECT_TRUE(m.ok()) << m.error().message();
  return m.ok() ? m.value() : nullptr;
}

// Null means failure, already recorded here; callers must check before dereferencing. The context
// matters to start code too, since host functions called during instantiation see it.
std::unique_ptr<Instance> MustInstantiate(const ModulePtr& module, const HostModulesPtr& host,
                                          const base::ContextPtr& ctx = base::Background()) {
  auto i = Instantiate(ctx, module, host);
  EXPECT_TRUE(i.ok()) << i.error().message();
  return i.ok() ? std::move(i).value() : nullptr;
}

// On failure the result is an empty vector, so a caller's at(0) throws instead of reading a value
// that is not there. The call runs under the background context, which lets tests use it after
// their own context has ended.
std::vector<Value> MustCall(Instance& instance, std::string_view name,
                            std::initializer_list<Value> args) {
  auto r = instance.Call(base::Background(), name, args);
  EXPECT_TRUE(r.ok()) << name << ": " << r.failure().message;
  return r.ok() ? r.values() : std::vector<Value>{};
}

// Signals from host functions to the test thread.
struct Signals {
  // A promise can be set only once and throws on a second set, so each run that signals its start
  // needs a Signals of its own.
  std::promise<void> started;
  std::atomic<int> ticks{0};
};

// The lambdas that signal hold the shared pointer by value, so the signals live as long as the
// host functions that use them.
HostModulesPtr HostFor(const std::shared_ptr<Signals>& signals) {
  auto host = std::make_shared<HostModules>();
  // Unsigned arithmetic makes the wrap well defined: INT32_MAX * 2 + 1 is 0xFFFFFFFF, which the
  // module sees as -1.
  host->Add("env", "i32", HostFunc([](HostCall&, std::uint32_t x) { return x * 2 + 1; }));
  host->Add("env", "i64", HostFunc([](HostCall&, std::int64_t x) {
              return x ^ std::int64_t{0x0F0F0F0F0F0F0F0F};
            }));
  host->Add("env", "f32", HostFunc([](HostCall&, float x) { return x * 2.0f; }));
  host->Add("env", "f64", HostFunc([](HostCall&, double x) { return -x; }));
  // Four parameters of four different types: a swapped or misread argument changes the sum.
  host->Add("env", "mix",
            HostFunc([](HostCall&, std::int32_t a, std::int64_t b, float c, double d) {
              return static_cast<double>(a) + static_cast<double>(b) + static_cast<double>(c) + d;
            }));
  // Writes 1, 2, ... len at ptr, wrapping after 255. The bytes are built on the host side first
  // and go in as one access, so the bounds are checked for the whole range at once.
  host->Add("env", "fill",
            HostFunc([](HostCall& call, std::uint32_t ptr, std::uint32_t len) -> base::Status {
              std::vector<std::uint8_t> bytes(len);
              for (std::uint32_t i = 0; i < len; ++i)
                bytes[i] = static_cast<std::uint8_t>(i + 1);
              // A returned error ends the module's call as kAbort with this very text as the
              // failure message.
              if (!call.instance().Write(ptr, bytes)) return base::Error("fill out of range");
              return base::Ok();
            }));
  host->Add("env", "tick", HostFunc([signals](HostCall&) { signals->ticks++; }));
  host->Add("env", "started", HostFunc([signals](HostCall&) { signals->started.set_value(); }));
  return host;
}

// Each export forwards its arguments to the host function of its type, so a value crosses the
// boundary four times: into the module, out to the host, and back the same way.
TEST(Runtime, HostFunctionsOfEveryValueTypeGetTheirArgumentsAndReturnTheirResults) {
  auto module = MustCompile("host.wasm");
  auto instance = MustInstantiate(module, HostFor(std::make_shared<Signals>()));
  ASSERT_TRUE(instance);
  struct Case {
    const char* fn;
    std::vector<Value> args;
    std::vector<Value> want;
  };
  // For x * 2 + 1, -21 gives -41. For mix, 1 << 40 is 1099511627776, which a double holds exactly,
  // so the sum with 1, 0.5 and 0.25 can be compared for equality. The last case returns two
  // results from one call, and -3 must keep its sign in the 64-bit one.
  const Case cases[] = {
      {"call_i32", {Value::I32(-21)}, {Value::I32(-41)}},
      {"call_i32", {Value::I32(INT32_MAX)}, {Value::I32(-1)}},
      {"call_i64", {Value::I64(INT64_MIN + 5)}, {Value::I64((INT64_MIN + 5) ^ 0x0F0F0F0F0F0F0F0F)}},
      {"call_i64",
       {Value::I64(0x123456789ABCDEF)},
       {Value::I64(0x123456789ABCDEF ^ 0x0F0F0F0F0F0F0F0F)}},
      {"call_f32", {Value::F32(1.25f)}, {Value::F32(2.5f)}},
      {"call_f64", {Value::F64(3.5e300)}, {Value::F64(-3.5e300)}},
      {"call_mix",
       {Value::I32(1), Value::I64(1ll << 40), Value::F32(0.5f), Value::F64(0.25)},
       {Value::F64(1.0 + 1099511627776.0 + 0.75)}},
      {"pair", {Value::I32(-3)}, {Value::I32(-3), Value::I64(-3)}},
  };
  for (const Case& c : cases) {
    // Several cases share an export name and one body, so the trace tells which export a failure
    // belongs to.
    SCOPED_TRACE(c.fn);
    auto r = instance->Call(base::Background(), c.fn, c.args);
    ASSERT_TRUE(r.ok()) << r.failure().message;
    EXPECT_EQ(r.values(), c.want);
  }
}

// One set of functions offered under many module names is one object, and a function added to
// one module beside the set comes before the set's own of that name, there only.
TEST(HostModules, ASharedSetIsOfferedUnderEveryNameAndAddedFunctionsComeFirst) {
  auto answer = [](std::int32_t v) {
    return HostFunc([v](HostCall&) -> std::int32_t { return v; });
  };
  auto set = std::make_shared<HostModules::Functions>();
  set->emplace("ask", answer(5));
  HostModules host;
  host.Share("index", set);
  // Passes on the same pointer that Share stored, so both names refer to one set rather than to
  // two equal ones.
  host.Share("core", host.Shared("index"));
  host.Add("core", "ask", answer(9));
  host.Add("core", "more", answer(1));
  // Still the same object after the two Adds: added functions are held beside the shared set and
  // never written into it, or they would show up under index as well.
  EXPECT_EQ(host.Shared("core"), host.Shared("index"));
  // Find hands out the address of the function inside the shared set, which is how the test tells
  // the set's own ask from the one added to core without calling either.
  EXPECT_EQ(host.Find("index", "ask"), &set->at("ask"));
  ASSERT_NE(host.Find("core", "ask"), nullptr);
  EXPECT_NE(host.Find("core", "ask"), &set->at("ask"));
  EXPECT_NE(host.Find("core", "more"), nullptr);
  EXPECT_EQ(host.Find("index", "more"), nullptr);
  EXPECT_EQ(host.Find("env", "ask"), nullptr);
  EXPECT_EQ(host.Shared("env"), nullptr);
}

TEST(Runtime, HostFunctionsSeeTheCallContextAndTheCallingInstance) {
  auto host = std::make_shared<HostModules>();
  const base::Context* seen_ctx = nullptr;
  Instance* seen_instance = nullptr;
  // Captures locals by reference, which holds because the host function runs only inside
  // MustInstantiate below, while they are alive. It returns what alloc gives, so the re-entrant
  // call has to work before instantiation has finished.
  host->Add("env", "ask", HostFunc([&](HostCall& call) -> base::Result<std::int32_t> {
              seen_ctx = call.context().get();
              seen_instance = &call.instance();
              // Calls back into the instance that is still being started.
              auto r = call.instance().Call(call.context(), "alloc", {Value::I32(5)});
              if (!r.ok()) return base::Error(r.failure().message);
              return r.values().at(0).i32();
            }));
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // The cancellable context is passed here so that seen_ctx can be compared by address with a
  // context other than the background one.
  auto instance = MustInstantiate(MustCompile("start.wasm"), host, ctx);
  ASSERT_TRUE(instance);
  EXPECT_EQ(seen_ctx, ctx.get());
  EXPECT_EQ(seen_instance, instance.get());
  EXPECT_EQ(instance->Global("answer").value().i32(), 1005)
      << "the start function ran once, after instantiation";
  EXPECT_FALSE(instance->HasFunction("orlune.start"));
  cancel();
}

// Walks the edges of a memory of one 65536-byte page, then grows it and walks the new edge.
TEST(Runtime, MemoryIsReadAndWrittenInsideAndBetweenCallsWithinBounds) {
  auto instance = MustInstantiate(MustCompile("host.wasm"), HostFor(std::make_shared<Signals>()));
  ASSERT_TRUE(instance);
  EXPECT_EQ(instance->MemorySize(), 65536u);
  std::uint8_t hello[5];
  ASSERT_TRUE(instance->Read(16, hello));
  EXPECT_EQ(std::string(hello, hello + 5), "hello");

  // Written by a host function during the call, summed by the module.
  EXPECT_EQ(MustCall(*instance, "fill_and_sum", {Value::I32(1000), Value::I32(10)}).at(0).i32(),
            55);
  // Address 1009 is offset 9 of the filled range, so it holds 9 + 1.
  EXPECT_EQ(instance->ReadU8(1009), 10);
  // Written between calls, read by the module.
  ASSERT_TRUE(instance->WriteU32(2000, 0xA1B2C3D4));
  EXPECT_EQ(MustCall(*instance, "load", {Value::I32(2000)}).at(0).u32(), 0xA1B2C3D4u);
  // The word lies in memory as D4 C3 B2 A1, so the first two bytes read as 0xC3D4.
  EXPECT_EQ(instance->ReadU16(2000), 0xC3D4) << "little-endian";
  // The last eight bytes, 65528 to 65535, end exactly at the size and are still inside.
  ASSERT_TRUE(instance->WriteU64(65536 - 8, 0x0102030405060708ull));
  EXPECT_EQ(instance->ReadU64(65536 - 8), 0x0102030405060708ull);

  // Any byte outside fails the whole access, including where address + length wraps 32 bits.
  std::uint8_t four[4];
  // Four bytes from 65533 would need address 65536, one past the end. From 0xFFFFFFFF the end
  // wraps to 3 in 32 bits and would look valid if the sum were not taken wider.
  EXPECT_FALSE(instance->Read(65536 - 3, four));
  EXPECT_FALSE(instance->Read(0xFFFFFFFFu, four));
  EXPECT_FALSE(instance->WriteU32(65534, 1));
  EXPECT_FALSE(instance->View(65000, 1000).has_value());
  // An empty access right at the end is allowed, as 65536 + 0 does not pass the size.
  EXPECT_TRUE(instance->Read(65536, std::span<std::uint8_t>()));
  // 65530 + 10 is 65540, four bytes too far. The host's own Write refuses it, so the failure is
  // the host function's abort with its message and not a trap.
  auto failed =
      instance->Call(base::Background(), "fill_and_sum", {Value::I32(65530), Value::I32(10)});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.failure().kind, FailureKind::kAbort);
  EXPECT_EQ(failed.failure().message, "fill out of range");

  // The memory moves when it grows; accesses follow it.
  EXPECT_EQ(MustCall(*instance, "grow", {Value::I32(2)}).at(0).i32(), 1);
  EXPECT_EQ(instance->MemorySize(), 3u * 65536);
  // Address 196604 is the start of the last word of the grown memory, out of reach a moment ago;
  // the module reads back the same word.
  EXPECT_TRUE(instance->WriteU32(3 * 65536 - 4, 7));
  EXPECT_EQ(MustCall(*instance, "load", {Value::I32(3 * 65536 - 4)}).at(0).i32(), 7);
}

// A global, a memory byte and a table slot that one instance changed are as the module defines
// them in the next instance, on the same thread (where the instance itself is reused) and on
// another; a grown table is not kept either.
TEST(Runtime, EveryInstanceStartsFresh) {
  auto module = MustCompile("host.wasm");
  auto host = HostFor(std::make_shared<Signals>());
  // Returns void so that ASSERT can be used inside. Each round first checks that the state is
  // fresh and then dirties it, so from round 1 on the checks look at what the round before left
  // behind.
  auto rounds = [&] {
    for (int round = 0; round < 4; ++round) {
      auto instance = MustInstantiate(module, host);
      if (!instance) return;
      EXPECT_EQ(instance->Global("counter").value().i32(), 0);
      EXPECT_EQ(MustCall(*instance, "slot_count", {}).at(0).i32(), 2);
      // Growing returns the old count, 2. Only round 2 grows, after the count was checked, so
      // round 3 is the one that would see 3 or more slots if a grown table were kept.
      if (round == 2) EXPECT_EQ(MustCall(*instance, "grow_slots", {}).at(0).i32(), 2);
      EXPECT_EQ(MustCall(*instance, "bump", {}).at(0).i32(), 1);
      EXPECT_EQ(instance->ReadU32(4000), 0u) << "memory of an earlier instance is zeroed";
      std::uint8_t hello[5];
      ASSERT_TRUE(instance->Read(16, hello));
      EXPECT_EQ(hello[0], 'h') << "data segments are in place again";
      EXPECT_EQ(MustCall(*instance, "call_slot", {}).at(0).i32(), 1);
      // Leaves marks for the next round: a non-zero word in otherwise zero memory, the hello data
      // overwritten, and a table slot that now answers 2 instead of 1.
      ASSERT_TRUE(instance->WriteU32(4000, 99));
      ASSERT_TRUE(instance->WriteU32(16, 0));
      MustCall(*instance, "set_slot", {});
      EXPECT_EQ(MustCall(*instance, "call_slot", {}).at(0).i32(), 2);
    }
  };
  rounds();
  // The module and host are shared between threads, but the instances are made inside the lambda
  // and so belong to the new thread.
  std::thread other(rounds);
  other.join();
}

// Instances of a module whose start code reaches no host function begin where that code left
// the first one, whatever an earlier call changed, on the same thread and on another; start code
// that reaches the host runs again for every instance, and sees what the host answers each time.
TEST(Runtime, InstancesBeginAsStartCodeLeavesThem) {
  auto kept = MustCompile("kept.wasm");
  // An empty host set is enough to link this module, so its start code cannot depend on the host.
  auto none = std::make_shared<HostModules>();
  auto rounds = [&] {
    for (int round = 0; round < 4; ++round) {
      auto instance = MustInstantiate(kept, none);
      if (!instance) return;
      // Round 0 shows what the start code computes; the later rounds show that the same value
      // comes back after poke changed it.
      EXPECT_EQ(MustCall(*instance, "peek", {}).at(0).i32(), 62) << "round " << round;
      EXPECT_EQ(instance->Global("h").value().i64(), 6);
      // Only round 1 grows the memory, so rounds 2 and 3 cover beginning after an instance that
      // had grown.
      if (round == 1) EXPECT_EQ(MustCall(*instance, "grow", {}).at(0).i32(), 1);
      MustCall(*instance, "poke", {});
      // After poke the sum is 1017, far from 62, so anything of it left over would show at the top
      // of the next round.
      EXPECT_EQ(MustCall(*instance, "peek", {}).at(0).i32(), 1000 + 9 + 0 + 1 + 7);
    }
  };
  rounds();
  std::thread(rounds).join();

  auto start = MustCompile("start.wasm");
  auto asked = std::make_shared<std::atomic<int>>(0);
  auto host = std::make_shared<HostModules>();
  // Answers 1, 2, 3 in turn and declares nothing about replaying. The global then equals the round
  // only if the start code ran anew for each instance.
  host->Add("env", "ask", HostFunc([asked](HostCall&) -> std::int32_t { return ++*asked; }));
  for (int round = 1; round <= 3; ++round) {
    auto instance = MustInstantiate(start, host);
    ASSERT_TRUE(instance);
    EXPECT_EQ(instance->Global("answer").value().i32(), round);
  }
  EXPECT_EQ(asked->load(), 3);
}

// The same key object stores the value through WithValue and looks it up in the host function.
const base::ContextKey<int> kAnswerKey("answer");

// Start code whose one host call declares it changed nothing outside and how to tell that it
// would answer the same is kept while that holds: the host is asked again only once its
// answer changed, and every instance then begins with the new answer. On another thread the
// state is kept apart, and an undeclared call (above) is made for every instance.
TEST(Runtime, StartCodeWithReplayableHostCallsIsKeptWhileTheirAnswersHold) {
  auto start = MustCompile("start.wasm");
  auto current = std::make_shared<std::atomic<int>>(7);
  auto asked = std::make_shared<std::atomic<int>>(0);
  auto host = std::make_shared<HostModules>();
  // Counts before answering, so asked tells start code that really ran from an instance that began
  // with kept state.
  host->Add("env", "ask", HostFunc([current, asked](HostCall& call) -> std::int32_t {
              ++*asked;
              const int answer = current->load();
              // The check is run later, before the kept state is used again. It holds the answer
              // given now by value and the current one through the shared pointer, so it compares
              // then with now.
              call.Replayable(
                  [current, answer](const base::ContextPtr&) { return current->load() == answer; });
              return answer;
            }));
  struct Step {
    int answer;
    int asked_after;  // host calls so far
  };
  // The first 7 asks the host, the next two reuse its state. Changing to 9 fails the check and
  // asks again, and the second 9 reuses that. Going back to 7 asks a third time, because the state
  // for 7 was replaced by the one for 9.
  const Step steps[] = {{7, 1}, {7, 1}, {7, 1}, {9, 2}, {9, 2}, {7, 3}};
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    current->store(steps[i].answer);
    auto instance = MustInstantiate(start, host);
    ASSERT_TRUE(instance);
    EXPECT_EQ(instance->Global("answer").value().i32(), steps[i].answer) << "step " << i;
    EXPECT_EQ(asked->load(), steps[i].asked_after) << "step " << i;
  }
  // The answer is still 7 and the check would pass, yet the count goes from 3 to 4, because this
  // thread has no state of its own yet.
  std::thread([&] {
    auto instance = MustInstantiate(start, host);
    ASSERT_TRUE(instance);
    EXPECT_EQ(instance->Global("answer").value().i32(), 7);
  }).join();
  EXPECT_EQ(asked->load(), 4);

  // The check sees the context of the call that would reuse the state.
  auto by_context = std::make_shared<HostModules>();
  by_context->Add("env", "ask", HostFunc([asked](HostCall& call) -> std::int32_t {
                    ++*asked;
                    // Dereferenced without a test, so every instantiation with this host set must
                    // bring a context that carries the key.
                    const int answer = *call.context()->Value(kAnswerKey);
                    call.Replayable([answer](const base::ContextPtr& ctx) {
                      return *ctx->Value(kAnswerKey) == answer;
                    });
                    return answer;
                  }));
  asked->store(0);
  // Asks for the first 1, reuses it, asks for 2, reuses it and asks again for 1: three calls. The
  // state kept for the earlier host set would still pass its own check, as current is 7, so the
  // first round also shows that one host set does not take another's state.
  for (int answer : {1, 1, 2, 2, 1}) {
    auto instance =
        MustInstantiate(start, by_context, base::WithValue(base::Background(), kAnswerKey, answer));
    ASSERT_TRUE(instance);
    EXPECT_EQ(instance->Global("answer").value().i32(), answer);
  }
  EXPECT_EQ(asked->load(), 3);
}

// Covers a constant of each value type, then one mutable global, whose value must be read from the
// live instance each time.
TEST(Runtime, ExportedGlobalsAreRead) {
  auto instance = MustInstantiate(MustCompile("host.wasm"), HostFor(std::make_shared<Signals>()));
  ASSERT_TRUE(instance);
  EXPECT_EQ(instance->Global("g_i32").value(), Value::I32(-7));
  EXPECT_EQ(instance->Global("g_i64").value(), Value::I64(0x1122334455667788));
  EXPECT_EQ(instance->Global("g_f32").value(), Value::F32(1.5f));
  EXPECT_EQ(instance->Global("g_f64").value(), Value::F64(-2.25));
  EXPECT_FALSE(instance->module().FindExport("g_i32")->global_mutable);
  EXPECT_TRUE(instance->module().FindExport("counter")->global_mutable);
  // Read again: a constant reads the same, a mutable global as the module changed it.
  EXPECT_EQ(instance->Global("g_i32").value(), Value::I32(-7));
  EXPECT_EQ(instance->Global("counter").value(), Value::I32(0));
  MustCall(*instance, "bump", {});
  EXPECT_EQ(instance->Global("counter").value(), Value::I32(1));
  // An unknown name and the name of an exported function give the same error, as neither is an
  // exported global.
  EXPECT_EQ(instance->Global("nope").error().message(), "global nope not exported");
  EXPECT_EQ(instance->Global("bump").error().message(), "global bump not exported");
}

TEST(Runtime, ModulesTellWhichImportsAnExportReaches) {
  ModulePtr module = MustCompile("host.wasm");
  ASSERT_TRUE(module);
  // Pins the meaning of index 5 before it is used: the lists below hold positions in the module's
  // import list, not names.
  ASSERT_EQ(module->imports()[5].name, "fill");
  EXPECT_EQ(module->ImportsReachedFrom("fill_and_sum"), std::vector<std::uint32_t>{5});
  EXPECT_EQ(module->ImportsReachedFrom("spin_calls"), std::vector<std::uint32_t>{7});
  // An empty list says that the function reaches no import, which is different from the nullopt
  // below, where no answer can be given.
  EXPECT_EQ(module->ImportsReachedFrom("bump"), std::vector<std::uint32_t>{});
  // The first calls through a table slot that can change at run time, so its targets are not known
  // ahead; the other two name no exported function.
  for (std::string_view unknown : {"call_slot", "g_i32", "nope"})
    EXPECT_EQ(module->ImportsReachedFrom(unknown), std::nullopt) << unknown;
}

// Misuse is reported as kError, apart from traps and aborts, and is found before any code of the
// module runs.
TEST(Runtime, MisuseAndRefusedLinksAreErrors) {
  auto module = MustCompile("host.wasm");
  auto instance = MustInstantiate(module, HostFor(std::make_shared<Signals>()));
  ASSERT_TRUE(instance);
  struct Case {
    const char* fn;
    std::vector<Value> args;
    const char* message;
  };
  const Case cases[] = {
      {"nope", {}, "function nope not exported"},
      {"g_i32", {}, "function g_i32 not exported"},
      {"call_i32", {}, "function call_i32 takes 1 arguments, got 0"},
      {"call_i32", {Value::I64(1)}, "function call_i32 argument 0 must be i32"},
  };
  for (const Case& c : cases) {
    auto r = instance->Call(base::Background(), c.fn, c.args);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.failure().kind, FailureKind::kError);
    EXPECT_EQ(r.failure().message, c.message);
  }
  // The instance belongs to the test thread. A call from elsewhere comes back as a failed result,
  // so the thread ends normally and can be joined.
  std::thread([&] {
    auto r = instance->Call(base::Background(), "bump", {});
    EXPECT_EQ(r.failure().message, "instance used on a thread other than its own");
  }).join();

  // Copies the full host set and adds i32 again under the same name, which takes the place of the
  // first. Every other import still links, so the signature is the only thing wrong.
  auto missing = std::make_shared<HostModules>(*HostFor(std::make_shared<Signals>()));
  missing->Add("env", "i32", HostFunc([](HostCall&, std::int64_t x) { return x; }));
  auto r = Instantiate(base::Background(), module, missing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(
      r.error().message(),
      "import env.i32: the module expects (i32) -> (i32), the host function is (i64) -> (i64)");
  auto none = Instantiate(base::Background(), module, std::make_shared<HostModules>());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "import env.i32: no such host function");
}

// One instance goes through all the traps in turn, so each case also starts from an instance that
// has already failed.
TEST(Runtime, TrapsAndHostFailuresEndTheCallAndTheEngineGoesOn) {
  auto module = MustCompile("host.wasm");
  auto host = std::make_shared<HostModules>(*HostFor(std::make_shared<Signals>()));
  auto instance = MustInstantiate(module, host);
  ASSERT_TRUE(instance);
  struct Case {
    const char* fn;
    std::vector<Value> args;
    FailureKind kind;
    const char* message;
  };
  const Case traps[] = {
      {"trap", {}, FailureKind::kTrap, "unreachable"},
      {"divide", {Value::I32(1), Value::I32(0)}, FailureKind::kTrap, "divide by zero"},
      {"recurse", {Value::I32(0)}, FailureKind::kTrap, "Maximum call stack size exceeded"},
  };
  for (const Case& c : traps) {
    auto r = instance->Call(base::Background(), c.fn, c.args);
    ASSERT_FALSE(r.ok()) << c.fn;
    EXPECT_EQ(r.failure().kind, c.kind) << c.fn;
    EXPECT_EQ(r.failure().message, c.message);
    // 1 * 2 + 1 = 3 takes a full trip to the host and back, so both directions work after the
    // trap.
    EXPECT_EQ(MustCall(*instance, "call_i32", {Value::I32(1)}).at(0).i32(), 3)
        << "usable after " << c.fn;
  }

  struct HostCase {
    HostFunction fn;
    FailureKind kind;
    const char* message;
    std::uint32_t exit_code;
  };
  // The three ways a host function can end a call: a returned error, a requested exit and a C++
  // exception. Only the exit carries a code; the other two leave it 0.
  HostCase failures[] = {
      {HostFunc([](HostCall&, std::int32_t) -> base::Result<std::int32_t> {
         return base::Error("refused");
       }),
       FailureKind::kAbort, "refused", 0},
      {HostFunc(
           [](HostCall& call, std::int32_t) -> base::Result<std::int32_t> { return call.Exit(3); }),
       FailureKind::kExit, "module exited with code 3", 3},
      {HostFunc([](HostCall&, std::int32_t) -> std::int32_t { throw std::runtime_error("bad"); }),
       FailureKind::kAbort, "host function threw: bad", 0},
  };
  for (auto& c : failures) {
    SCOPED_TRACE(c.message);
    // A copy for each case keeps the replaced function out of the shared host set and out of the
    // next case.
    auto failing = std::make_shared<HostModules>(*host);
    failing->Add("env", "i32", c.fn);
    auto inst = MustInstantiate(module, failing);
    ASSERT_TRUE(inst);
    auto r = inst->Call(base::Background(), "call_i32", {Value::I32(1)});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.failure().kind, c.kind);
    EXPECT_EQ(r.failure().message, c.message);
    EXPECT_EQ(r.failure().exit_code, c.exit_code);
    EXPECT_EQ(MustCall(*inst, "bump", {}).at(0).i32(), 1) << "the instance still answers";
  }
}

// The engine's check stands in for the rewrite's own only on modules it accepts: the rest are
// still refused in the rewrite's words, and what the rewrite itself refuses still is.
TEST(Runtime, ModulesAreRefusedInTheRewritesWordsWhicheverCheckRuns) {
  const std::vector<std::uint8_t> header = {0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00};
  // Appends the given sections to a copy of the header, so each case spells out only what makes it
  // differ.
  auto module = [&](std::initializer_list<std::uint8_t> sections) {
    std::vector<std::uint8_t> bytes = header;
    bytes.insert(bytes.end(), sections);
    return bytes;
  };
  struct Case {
    std::string what;
    std::vector<std::uint8_t> bytes;
    std::string message_start;
  };
  // The first case is not a module at all, the second has the right shape but a body of the wrong
  // type, and the third is valid WebAssembly that only the host's naming rule refuses. Expected
  // texts are prefixes where the rest of the message is left open.
  const std::vector<Case> cases = {
      {"not a module", {'n', 'o', 'p', 'e'}, "invalid module: "},
      {"a function of () -> i32 that leaves an i64",
       module({0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7f,          // type () -> i32
               0x03, 0x02, 0x01, 0x00,                            // function 0
               0x0a, 0x06, 0x01, 0x04, 0x00, 0x42, 0x00, 0x0b}),  // i64.const 0
       "invalid module: "},
      {"a valid module that exports a name the host keeps",
       module({0x01, 0x04, 0x01, 0x60, 0x00, 0x00,  // type () -> ()
               0x03, 0x02, 0x01, 0x00,              // function 0
               0x07, 0x0f, 0x01, 0x0b, 'o',  'r',  'l', 'u',
               'n',  'e',  '.',  'c',  'a',  'l',  'l', 0x00,
               0x00,                                  // export "orlune.call"
               0x0a, 0x04, 0x01, 0x02, 0x00, 0x0b}),  // empty body
       "module exports the reserved name orlune.call"},
  };
  for (const Case& c : cases) {
    auto compiled = Compile(c.bytes);
    ASSERT_FALSE(compiled.ok()) << c.what;
    // Searching backwards from position 0 can only match at the start, so this is a starts-with
    // test.
    EXPECT_EQ(compiled.error().message().rfind(c.message_start, 0), 0u)
        << c.what << ": " << compiled.error().message();
  }
}

// The bound holds at two points: a module that declares too much is refused when compiled, and one
// that grows too far is stopped while it runs.
TEST(Runtime, MemoryBeyondTheBoundIsRefused) {
  // The first limit is the number of memory pages. The module declares 1, so a bound of 0 refuses
  // it before there is an instance.
  auto big = Compile(Fixture("host.wasm"), ModuleLimits{0, 1024});
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().message(), "module needs 1 pages of memory, more than the limit of 0");

  auto module = MustCompile("host.wasm", ModuleLimits{64, 1024});
  auto instance = MustInstantiate(module, HostFor(std::make_shared<Signals>()));
  ASSERT_TRUE(instance);
  auto r = instance->Call(base::Background(), "bomb", {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failure().kind, FailureKind::kTrap);
  EXPECT_LE(instance->MemorySize(), 64u * 65536);
  // Growing past the bound gives -1, as memory.grow does in WebAssembly, and the instance can
  // still be called.
  EXPECT_EQ(MustCall(*instance, "grow", {Value::I32(16)}).at(0).i32(), -1);
  // Dropped before the next one is made, so that the next can take over what this thread keeps for
  // reuse, including memory the bomb has written to.
  instance.reset();
  auto next = MustInstantiate(module, HostFor(std::make_shared<Signals>()));
  ASSERT_TRUE(next);
  EXPECT_LE(next->MemorySize(), 64u * 65536);
  // Looks at the last word of whatever size the new memory has. At most 64 pages is 4194304 bytes,
  // so the cast to 32 bits loses nothing.
  EXPECT_EQ(next->ReadU32(static_cast<std::uint32_t>(next->MemorySize()) - 4), 0u)
      << "what the bomb left is zeroed";
  EXPECT_EQ(MustCall(*next, "bump", {}).at(0).i32(), 1);
}

// Runs `fn` on a fresh thread, as gene calls run on worker threads.
template <typename F>
void OnWorker(F fn) {
  std::thread worker(std::move(fn));
  worker.join();
}

// Three kinds of endless loop must each be interrupted from outside, since none of them returns by
// itself.
TEST(Runtime, EndlessLoopsStopAtTheDeadlineAndTheEngineIsReused) {
  auto module = MustCompile("host.wasm");
  for (const char* fn : {"spin", "spin_host", "spin_calls"}) {
    SCOPED_TRACE(fn);
    // Time moves only when the test advances it, so the 290 seconds pass at once and cannot run
    // out early on a slow machine.
    base::ManualTimers clock;
    auto root = base::WithTimers(base::Background(), clock);
    auto [ctx, cancel] = base::WithTimeout(root, 290s);
    auto signals = std::make_shared<Signals>();
    auto started = signals->started.get_future();
    // The host set is built on the test thread before the worker starts. The rest is captured by
    // reference and stays valid because the worker is joined within the same iteration.
    std::thread worker([&, host = HostFor(signals)] {
      auto instance = MustInstantiate(module, host, ctx);
      ASSERT_TRUE(instance);
      auto r = instance->Call(ctx, fn, {});
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.failure().kind, FailureKind::kDeadline);
      EXPECT_EQ(r.failure().message, "context deadline exceeded");
      // Uses the background context, since ctx has ended and would refuse further work.
      auto next = MustInstantiate(module, host);
      ASSERT_TRUE(next);
      EXPECT_EQ(MustCall(*next, "bump", {}).at(0).i32(), 1);
      EXPECT_EQ(MustCall(*instance, "bump", {}).at(0).i32(), 1)
          << "even the stopped instance answers again";
    });
    // The clock may move only once the loop is running; otherwise the context could end before the
    // call and nothing would be interrupted.
    started.wait();
    clock.Advance(290s);
    worker.join();
    cancel();
  }
}

// Same handshake as for the deadline, with the context ended by hand, which gives a different
// failure kind and message.
TEST(Runtime, CancellingTheContextStopsTheCall) {
  auto module = MustCompile("host.wasm");
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto signals = std::make_shared<Signals>();
  auto started = signals->started.get_future();
  std::thread worker([&, host = HostFor(signals)] {
    // Made under the background context, so the cancellation reaches only the calls that are given
    // ctx.
    auto instance = MustInstantiate(module, host);
    ASSERT_TRUE(instance);
    auto r = instance->Call(ctx, "spin_host", {});
    EXPECT_EQ(r.failure().kind, FailureKind::kCanceled);
    EXPECT_EQ(r.failure().message, "context canceled");
    // By now ctx has been cancelled, so even a function that would return at once is refused, and
    // so is a new instance.
    auto again = instance->Call(ctx, "bump", {});
    EXPECT_EQ(again.failure().kind, FailureKind::kCanceled) << "an ended context runs nothing";
    EXPECT_FALSE(Instantiate(ctx, module, host).ok());
  });
  started.wait();
  cancel();
  worker.join();
}

TEST(Runtime, TheIdleWindowEndsLoopsThatEnterNoFunctionOfTheModule) {
  auto module = MustCompile("host.wasm");
  struct Case {
    const char* fn;
    FailureKind want;
  };
  // A loop that keeps entering its own functions stays alive until the deadline; a tight loop,
  // or one that only calls host functions, ends when the idle window passes.
  for (const Case& c : {Case{"spin", FailureKind::kIdle}, Case{"spin_host", FailureKind::kIdle},
                        Case{"spin_calls", FailureKind::kDeadline}}) {
    SCOPED_TRACE(c.fn);
    base::ManualTimers clock;
    auto root = base::WithTimers(base::Background(), clock);
    auto [deadline, cancel_deadline] = base::WithTimeout(root, 290s);
    // The idle window of 120s lies inside the deadline of 290s, and whichever passes first decides
    // how the call ends.
    auto [ctx, cancel] = base::NewIdleContext(deadline, 120s);
    auto signals = std::make_shared<Signals>();
    auto started = signals->started.get_future();
    std::atomic<bool> done{false};
    std::thread worker([&, host = HostFor(signals)] {
      auto instance = MustInstantiate(module, host, ctx);
      ASSERT_TRUE(instance);
      auto r = instance->Call(ctx, c.fn, {});
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.failure().kind, c.want);
      // The context itself must agree with the failure kind, so a caller holding only the context
      // can tell an idle end from a deadline.
      EXPECT_EQ(base::IsIdleTimeout(ctx), c.want == FailureKind::kIdle);
      done = true;
    });
    started.wait();
    // Takes up the activity from instantiation and the start of the call before the clock moves,
    // so it is not counted towards a later window.
    SampleActivity();
    // In steps of 60s the idle window is full after the second step, at 120s, and the deadline is
    // passed at the fifth, at 300s. The loop stops early once the worker is done.
    for (int step = 0; step < 5 && !done; ++step) {
      clock.Advance(60s);
      // Each step waits until the sampler has seen the loop enter a function. Without this the
      // clock could run 120s ahead between two samples and end a busy loop as idle. The test of
      // done ends the wait after the deadline, when no more activity comes.
      if (c.want == FailureKind::kDeadline) {
        // Wait for the loop to show activity after this moment of the clock.
        while (!done && SampleActivity() == 0)
          std::this_thread::yield();
      }
    }
    worker.join();
    cancel();
    cancel_deadline();
  }
}

// AssemblyScript strings: UTF-16 payload with its byte length in the header word before it.
std::string ReadAsString(Instance& instance, std::uint32_t ptr) {
  // For a null pointer ptr - 4 wraps to 0xFFFFFFFC, which lies outside the memory, so the read
  // fails and the placeholder text is returned.
  auto size = instance.ReadU32(ptr - 4);
  if (!size) return "<unreadable>";
  std::string out;
  // The size is in bytes and each unit takes two, so a size of 6 reads offsets 0, 2 and 4. The
  // cast keeps the low byte, which is enough for the ASCII texts used here.
  for (std::uint32_t i = 0; i < *size; i += 2)
    out.push_back(static_cast<char>(*instance.ReadU16(ptr + i)));
  return out;
}

// Allocates the string inside the module by calling its exported __new, which means entering the
// instance again while it waits for the host function. Returns the address of the first character,
// or an error that ends the outer call.
base::Result<std::uint32_t> WriteAsString(HostCall& call, const base::ContextPtr& ctx,
                                          Instance& instance, std::string_view text) {
  (void)call;
  std::uint32_t id = TRY(instance.Global("TYPE_STRING")).u32();
  // __new takes the size in bytes and the class id, so the six characters of orlune ask for 12
  // bytes.
  auto r = instance.Call(ctx, "__new",
                         {Value::I32(static_cast<std::int32_t>(text.size() * 2)),
                          Value::I32(static_cast<std::int32_t>(id))});
  if (!r.ok()) return base::Error("__new failed: " + r.failure().message);
  std::uint32_t ptr = r.values().at(0).u32();
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Going through an unsigned byte keeps a character above 0x7F from being sign-extended into a
    // unit such as 0xFFE9.
    if (!instance.WriteU16(ptr + 2 * static_cast<std::uint32_t>(i),
                           static_cast<std::uint8_t>(text[i]))) {
      return base::Error("string out of range");
    }
  }
  return ptr;
}

// The default argument is evaluated at each call, so hosts made without one do not share an abort
// text.
HostModulesPtr GeneHost(std::shared_ptr<std::string> abort_text = std::make_shared<std::string>()) {
  auto host = std::make_shared<HostModules>();
  host->Add("env", "host_name", HostFunc([](HostCall& call) -> base::Result<std::uint32_t> {
              return WriteAsString(call, call.context(), call.instance(), "orlune");
            }));
  // The argument string is read in full before WriteAsString allocates, so it does not matter if
  // the allocation grows or moves the memory.
  host->Add("env", "host_greet",
            HostFunc([](HostCall& call, std::uint32_t name) -> base::Result<std::uint32_t> {
              return WriteAsString(call, call.context(), call.instance(),
                                   "Hello, " + ReadAsString(call.instance(), name));
            }));
  host->Add("env", "host_tick", HostFunc([](HostCall&) {}));
  // Only records the message and returns normally. The call is then ended by the module's own
  // trap, which is why the test sees kTrap and not kAbort.
  host->Add("env", "abort",
            HostFunc([abort_text](HostCall& call, std::uint32_t message, std::uint32_t,
                                  std::uint32_t, std::uint32_t) {
              *abort_text = ReadAsString(call.instance(), message);
            }));
  return host;
}

TEST(Runtime, AnAssemblyScriptGeneAllocatesThroughTheHostDuringStart) {
  auto module = MustCompile("gene.wasm");
  auto abort_text = std::make_shared<std::string>();
  auto instance = MustInstantiate(module, GeneHost(abort_text));
  ASSERT_TRUE(instance);
  // Called on the spot, so arg is the finished pointer: 3 characters at 2 bytes each make the size
  // 6, and 2 is the string id that the TYPE_STRING check below confirms.
  auto arg = [&]() -> std::uint32_t {
    auto call = instance->Call(base::Background(), "__new", {Value::I32(6), Value::I32(2)});
    EXPECT_TRUE(call.ok());
    std::uint32_t p = call.values().at(0).u32();
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(instance->WriteU16(p + 2 * i, "Ana"[i]));
    return p;
  }();
  auto greeting = MustCall(*instance, "greet", {Value::I32(static_cast<std::int32_t>(arg))});
  ASSERT_EQ(greeting.size(), 1u);
  // The greeting joins text from the host function host_greet with the name that host_name
  // supplies, so both strings allocated by the host have to be readable by the module.
  EXPECT_EQ(ReadAsString(*instance, greeting[0].u32()), "Hello, Ana from orlune");
  EXPECT_EQ(
      MustCall(*instance, "mix", {Value::I32(1), Value::I64(2), Value::F32(0.5f), Value::F64(0.25)})
          .at(0),
      Value::F64(3.75));
  EXPECT_EQ(instance->Global("TYPE_STRING").value(), Value::I32(2));
  EXPECT_EQ(MustCall(*instance, "bump", {}).at(0).i32(), 1);
  EXPECT_EQ(instance->Global("counter").value().i32(), 1);

  // Four characters need 8 bytes.
  auto message = MustCall(*instance, "__new", {Value::I32(8), Value::I32(2)}).at(0).u32();
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(instance->WriteU16(message + 2 * i, "boom"[i]));
  auto failed =
      instance->Call(base::Background(), "fail", {Value::I32(static_cast<std::int32_t>(message))});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.failure().kind, FailureKind::kTrap);
  EXPECT_EQ(*abort_text, "boom");
}

// The allocator of the module runs into the bound of 256 pages, 16777216 bytes, and the result is
// a failed call instead of a host that runs out of memory.
TEST(Runtime, AnAssemblyScriptMemoryBombIsAFailedCall) {
  auto module = MustCompile("gene.wasm", ModuleLimits{256, 1024});
  auto instance = MustInstantiate(module, GeneHost());
  ASSERT_TRUE(instance);
  auto r = instance->Call(base::Background(), "bomb", {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failure().kind, FailureKind::kTrap) << r.failure().message;
  EXPECT_LE(instance->MemorySize(), 256u * 65536);
}

// A folder of kept rewrites for one test; nothing is kept after it.
class KeptRewrites {
 public:
  // mkdtemp writes the unique name over the X's in place, so the template has to be a writable
  // array. The cache folder is a setting of the whole process, so two of these objects must not be
  // alive at once.
  KeptRewrites() {
    char name[] = "/tmp/orlune-kept-XXXXXX";
    dir_ = ::mkdtemp(name);
    SetModuleCacheDir(dir_ + "/modules");
  }
  ~KeptRewrites() {
    // The setting is taken back before the folder is deleted, so nothing is written to it in
    // between.
    SetModuleCacheDir("");
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path folder() const { return dir_ + "/modules"; }
  // With an error code instead of exceptions, a folder that does not exist yet gives an empty
  // list. Directory order is unspecified, so the paths are sorted to make lists comparable.
  std::vector<std::filesystem::path> Files() const {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/modules", ec))
      files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
  }

 private:
  std::string dir_;
};

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The temporary stream is closed at the end of the statement, so the bytes can be read by the
// compile that follows.
void WriteAll(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A module compiled again takes the rewrite kept by the first compile (seen here by putting
// another module's rewrite in its place); other limits make another rewrite; a kept file cut
// short is passed over and made whole again.
TEST(KeptRewrites, AModuleMetBeforeIsNotRewrittenAgainAndDamagedFilesAreMadeAgain) {
  KeptRewrites kept;
  auto host = std::make_shared<HostModules>();
  host->Add("env", "ask", HostFunc([](HostCall&) -> std::int32_t { return 1; }));
  ASSERT_TRUE(MustCompile("kept.wasm"));
  const auto first = kept.Files();
  ASSERT_EQ(first.size(), 1u);
  // Remembers the intact contents, both to cut them short later and to compare with what is
  // written again.
  const std::string kept_file = ReadAll(first[0]);
  ASSERT_TRUE(MustCompile("start.wasm"));
  ASSERT_EQ(kept.Files().size(), 2u);
  // Sorting puts the files in an order that depends on their names, so the new one is found as the
  // one that is not first.
  const auto other = kept.Files()[0] == first[0] ? kept.Files()[1] : kept.Files()[0];

  // Puts the rewrite of start.wasm under the name kept for kept.wasm. If the next compile takes
  // the file, the module has the exports of start.wasm: answer, but not peek.
  WriteAll(first[0], ReadAll(other));
  auto swapped = MustCompile("kept.wasm");
  ASSERT_TRUE(swapped);
  EXPECT_EQ(swapped->FindExport("peek"), nullptr);
  EXPECT_NE(swapped->FindExport("answer"), nullptr) << "the kept rewrite was taken as it is";

  // One missing byte must be enough for the file to be passed over.
  WriteAll(first[0], kept_file.substr(0, kept_file.size() - 1));
  auto remade = MustCompile("kept.wasm");
  ASSERT_TRUE(remade);
  auto instance = MustInstantiate(remade, host);
  ASSERT_TRUE(instance);
  EXPECT_EQ(MustCall(*instance, "peek", {}), (std::vector<Value>{Value::I32(62)}));
  // The file is equal byte for byte, so rewriting the same module under the same limits gives the
  // same output.
  EXPECT_EQ(ReadAll(first[0]), kept_file);

  // Same bytes under another page limit: a third file beside the two, not a replacement.
  ASSERT_TRUE(MustCompile("kept.wasm", ModuleLimits{.max_memory_pages = 8}));
  EXPECT_EQ(kept.Files().size(), 3u);
}

// The folder holds at most 1000 rewrites: the least recently used go first, and a rewrite just
// written stays. The folder is listed at the first write and again when what it may hold passes
// the bound, not at every write.
TEST(KeptRewrites, TheLeastRecentlyUsedGoBeyondAThousand) {
  KeptRewrites kept;
  const std::filesystem::path folder = kept.folder();
  // The runtime has not compiled anything yet, so the folder is made here to hold the filler
  // files.
  std::filesystem::create_directories(folder);
  const auto now = std::filesystem::file_time_type::clock::now();
  // 999 files leave room for exactly one more. old1000 is 1000 hours old and old1998 is 2 hours
  // old, so all are older than the real rewrites and their order of age is known.
  for (int i = 0; i < 999; ++i) {
    const auto path = folder / ("old" + std::to_string(1000 + i) + ".rewrite");
    WriteAll(path, "x");
    std::filesystem::last_write_time(path, now - std::chrono::hours(1000 - i));
  }
  // 999 + 1 = 1000 reaches the bound without passing it, so nothing is removed yet.
  ASSERT_TRUE(MustCompile("start.wasm"));
  ASSERT_EQ(kept.Files().size(), 1000u);
  // This would be the 1001st file, so exactly one has to go, and old1000 has the earliest time.
  ASSERT_TRUE(MustCompile("kept.wasm"));
  const auto files = kept.Files();
  EXPECT_EQ(files.size(), 1000u);
  EXPECT_FALSE(std::filesystem::exists(folder / "old1000.rewrite")) << "the oldest went";
  EXPECT_TRUE(std::filesystem::exists(folder / "old1001.rewrite"));
  // Counts names that do not begin with old, which are the two written by the compiles above.
  EXPECT_EQ(std::count_if(files.begin(), files.end(),
                          [](const auto& f) { return f.filename().string().rfind("old", 0) != 0; }),
            2)
      << "both real rewrites stay";
}

// The compiled module and the host set are shared by all threads without a lock in the test, while
// each instance stays on the thread that made it.
TEST(Runtime, EightThreadsInstantiateOneCompiledModuleAtOnce) {
  auto module = MustCompile("gene.wasm");
  auto host = GeneHost();
  constexpr int kThreads = 8, kRounds = 50;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        auto instance = Instantiate(base::Background(), module, host);
        ASSERT_TRUE(instance.ok()) << instance.error().message();
        auto bump = instance.value()->Call(base::Background(), "bump", {});
        // The sum differs by thread and round, for example 3 + 20 = 23, so a result that leaked
        // from another thread would be noticed.
        auto mix = instance.value()->Call(
            base::Background(), "mix",
            {Value::I32(t), Value::I64(round), Value::F32(0), Value::F64(0)});
        // A bump of 1 in each round shows that the counter began at 0 again although the thread
        // has made instances before.
        if (bump.ok() && bump.values().at(0).i32() == 1 && mix.ok() &&
            mix.values().at(0).f64() == static_cast<double>(t + round)) {
          ++ok;
        }
      }
    });
  }
  for (auto& t : threads)
    t.join();
  // 8 * 50 = 400: a round that failed in any way leaves the count short.
  EXPECT_EQ(ok.load(), kThreads * kRounds);
}

}  // namespace
}  // namespace platform::wasm
