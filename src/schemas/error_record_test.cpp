/*
 * Checks that an error record's text and JSON forms show name and message only, while the status
 * stays readable in memory.
 */
#include "schemas/error_record.h"

#include <gtest/gtest.h>

namespace schemas {
namespace {

TEST(ErrorRecord, TextAndJsonLeaveTheStatusOut) {
  ErrorRecord e{404, "a", "b"};
  EXPECT_EQ(e.Text(), "Error (a): b");
  EXPECT_EQ(base::ToJsonText(base::OrderedJson(e)), R"({"name":"a","message":"b"})");
  EXPECT_EQ(kToolCallFailed.Text(), "Error (tool_call_failed): tool call failed");
  EXPECT_EQ(kToolCallFailed.status, 500);
}

}  // namespace
}  // namespace schemas
