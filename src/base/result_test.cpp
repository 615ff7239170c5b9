/*
 * Checks that an error keeps its text, kind and typed detail on its way through TRY, TRY_WRAP and
 * Wrap. Chain calls Doubled and Doubled calls Parse, so one failure passes through both macros
 * before a test sees it.
 */
#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>

namespace base {
namespace {

const ErrorKind kNotFound{"not found"};

Result<int> Parse(bool ok) {
  if (!ok) return Error(kNotFound);
  return 42;
}

Result<std::unique_ptr<int>> MoveOnly() {
  return std::make_unique<int>(5);
}

Result<int> Doubled(bool ok) {
  int v = TRY_WRAP("parse failed", Parse(ok));
  return v * 2;
}

Status Chain(bool ok) {
  // A unique_ptr cannot be copied, so this line compiles only while TRY moves the value out.
  auto p = TRY(MoveOnly());
  // TRY hands the error on without adding text, so Chain fails with the same message as Doubled,
  // though its own result type is Status.
  TRY(Doubled(ok));
  return *p == 5 ? Ok() : Status(Error("unexpected"));
}

TEST(Result, TryPropagatesAndWrapsKeepingTheCauseReachable) {
  EXPECT_EQ(Doubled(true).value(), 84);
  auto failed = Doubled(false);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "parse failed: not found");
  EXPECT_TRUE(failed.error().Is(kNotFound));
  EXPECT_TRUE(Chain(true).ok());
  auto chained = Chain(false);
  EXPECT_TRUE(chained.error().Is(kNotFound));
  EXPECT_EQ(chained.error().message(), "parse failed: not found");
}

TEST(Result, WrapAddsContextAtEveryLevel) {
  Error e = Error::Wrap("compile module failed", Error::Wrap("read gene", Error(kNotFound)));
  EXPECT_EQ(e.message(), "compile module failed: read gene: not found");
  EXPECT_TRUE(e.Is(kNotFound));
  // Is compares the kind and not the wording, so an Error made from equal text does not match.
  EXPECT_FALSE(Error("not found").Is(kNotFound)) << "same text, different identity";
  EXPECT_EQ(Wrap("outer", Parse(false)).error().message(), "outer: not found");
  EXPECT_EQ(Wrap("outer", Parse(true)).value(), 42);
}

TEST(Result, ATypedDetailIsFoundThroughWraps) {
  struct Wait {
    int seconds;
  };
  struct Other {
    int x;
  };
  Error e = Error::Wrap("turn failed", Error::Wrap("send", Error("busy").WithDetail(Wait{30})));
  ASSERT_NE(e.Detail<Wait>(), nullptr);
  EXPECT_EQ(e.Detail<Wait>()->seconds, 30);
  EXPECT_EQ(e.Detail<Other>(), nullptr) << "a detail of another type";
  EXPECT_EQ(Error("busy").Detail<Wait>(), nullptr);
  // The nearest one wins when wraps carry their own.
  Error outer = Error::Wrap("again", Error(e).WithDetail(Wait{5}));
  // The search goes from the outside in and stops at 5, before the 30 further down.
  EXPECT_EQ(outer.Detail<Wait>()->seconds, 5);
  EXPECT_EQ(outer.message(), "again: turn failed: send: busy");
}

}  // namespace
}  // namespace base
