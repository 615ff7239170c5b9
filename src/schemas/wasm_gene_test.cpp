/*
 * Checks that closing a gene closes what its slots hold, in order and once each. Fake handles
 * write their names to a journal; the tests fill the slots, call Close and compare the journal,
 * first after repeated calls, then after four threads.
 */
#include "schemas/wasm_gene.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace schemas {
namespace {

// Records every close in one shared journal, so order and counts show.
struct Journal {
  // Guards the list, since handles may be closed from several threads at once.
  std::mutex mu;
  std::vector<std::string> closed;
};

template <typename Kind>
class RecordingHandle : public Kind {
 public:
  RecordingHandle(std::string name, Journal& journal) : name_(std::move(name)), journal_(journal) {}
  base::Status Close(const base::ContextPtr&) override {
    std::lock_guard lock(journal_.mu);
    journal_.closed.push_back(name_);
    // Failing each time also shows that an error from the instance doesn't keep the module and
    // runtime from being closed.
    return base::Error("close errors are ignored");
  }

 private:
  std::string name_;
  Journal& journal_;
};

void Fill(WASMGene& gene, Journal& journal, bool with_instance) {
  if (with_instance) {
    gene.wasm_module.store(
        std::make_shared<RecordingHandle<WasmModuleInstance>>("instance", journal));
  }
  gene.compiled_module.store(
      std::make_shared<RecordingHandle<WasmCompiledModule>>("module", journal));
  gene.wasm_runtime.store(std::make_shared<RecordingHandle<WasmRuntime>>("runtime", journal));
}

TEST(WASMGeneClose, ClosesEachPresentObjectOnceInOrder) {
  const struct {
    bool with_instance;
    std::vector<std::string> want;
  } cases[] = {
      {true, {"instance", "module", "runtime"}},
      // Registration already closed its temporary instance.
      {false, {"module", "runtime"}},
  };
  for (const auto& c : cases) {
    // Declared before the gene so that it outlives the handles, which keep a reference to it.
    Journal journal;
    WASMGene gene;
    Fill(gene, journal, c.with_instance);
    gene.Close(base::Background());
    EXPECT_EQ(journal.closed, c.want);
    EXPECT_EQ(gene.compiled_module.load(), nullptr);
    EXPECT_EQ(gene.wasm_runtime.load(), nullptr);
    gene.Close(base::Background());
    EXPECT_EQ(journal.closed, c.want) << "a second close finds the slots cleared";
  }
}

TEST(WASMGeneClose, ConcurrentClosesCloseEachObjectOnce) {
  Journal journal;
  WASMGene gene;
  Fill(gene, journal, true);
  std::vector<std::jthread> closers;
  for (int i = 0; i < 4; ++i)
    closers.emplace_back([&] { gene.Close(base::Background()); });
  // Destroying a jthread joins it, so all closes have finished before the journal is read without
  // its lock.
  closers.clear();
  // One thread may close the module while another is still closing the instance, so order isn't
  // fixed here; sorting leaves the counts to compare.
  std::sort(journal.closed.begin(), journal.closed.end());
  EXPECT_EQ(journal.closed, (std::vector<std::string>{"instance", "module", "runtime"}));
}

}  // namespace
}  // namespace schemas
