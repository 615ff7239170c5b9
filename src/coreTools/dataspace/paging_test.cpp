/*
 * Builds one data space with a known tree and checks that list, list_files and find hand it out in
 * pages without losing or repeating an item. Requests go through Call as an operation, a data
 * space name and JSON data, and the JSON envelope that comes back is inspected. Two ways of
 * continuing are covered: a cursor, which is tied to the query that made it, and an export id,
 * which serves a list stored when the export began. The fixture writes the files and remembers
 * their paths, so a test can compare what it collected with what is on disk.
 */
#include "coreTools/dataspace/paging.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "coreTools/dataspace/testing/test_tree_test.h"

namespace dataspace {
namespace {

// 540 files in 18 folders, two levels deep, sizes all different.
class GeneratedTree : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.MakeSpace("ds");
    folder_.MakeSpace("other");
    int n = 0;
    for (int d = 0; d < 6; ++d) {
      for (int s = 0; s < 3; ++s) {
        for (int f = 0; f < 30; ++f) {
          // The numbers are not zero-padded, so byte order differs from creation order: f10.txt
          // sorts before f2.txt. A listing that merely kept creation order would fail the sorted
          // checks below.
          const std::string rel = "d" + std::to_string(d) + "/s" + std::to_string(s) + "/f" +
                                  std::to_string(f) + (f % 3 == 0 ? ".md" : ".txt");
          // Sizes run from 1 to 540 bytes, so sorting files by size has no ties, and the last file
          // written, d5/s2/f29.txt, is the largest.
          folder_.Write("ds", rel, static_cast<std::size_t>(++n));
          paths_.insert(rel);
        }
      }
    }
    // Left out of paths_ on purpose: if the trash showed up in a listing, the set comparison and
    // the count of 540 would both fail.
    folder_.Write("ds", ".trash/hidden.txt", 5);
  }

  // Follows nextCursor to the end; every page's items in order.
  std::vector<std::string> PageThrough(const std::string& op, base::Json data, int* pages) {
    std::vector<std::string> seen;
    *pages = 0;
    while (true) {
      const Answer a = Call(op, "ds", data);
      EXPECT_EQ(a.type, 0) << a.text;
      // Without this return a refused request would be sent again forever, since EXPECT_EQ does
      // not stop the loop.
      if (a.type != 0) return seen;
      const base::Json env = a.json();
      ++*pages;
      // A page without an items key counts as an empty page.
      for (const auto& item : env.value("items", base::Json::array()))
        seen.push_back(item["path"]);
      if (!env["hasMore"].get<bool>()) {
        EXPECT_FALSE(env.contains("nextCursor"));
        return seen;
      }
      // data was passed by value, so the cursor added here stays out of the caller's request. The
      // other fields are sent again unchanged, which the cursor needs to be accepted.
      data["cursor"] = env["nextCursor"];
    }
  }

  DataFolder folder_;
  std::set<std::string> paths_;
};

TEST_F(GeneratedTree, CursorsCoverEveryItemOnce) {
  int pages = 0;
  const auto files = PageThrough("list_files", {{"limit", 37}}, &pages);
  // Rounded-up division: 576 / 37 gives 15, that is 14 full pages with 518 files and a last one
  // with 22.
  EXPECT_EQ(pages, (540 + 36) / 37);
  // The set shows that nothing is missing, and the equal sizes on the next line show that nothing
  // came twice.
  EXPECT_EQ(std::set<std::string>(files.begin(), files.end()), paths_);
  EXPECT_EQ(files.size(), paths_.size());
  EXPECT_TRUE(std::is_sorted(files.begin(), files.end()));

  // list, recursive, folders included: 540 files + 6 + 18 folders, by size descending.
  const auto entries = PageThrough(
      "list", {{"recursive", true}, {"limit", 50}, {"sortBy", "SIZE"}, {"sortOrder", "DESC"}},
      &pages);
  EXPECT_EQ(entries.size(), 564u);
  EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()).size(), 564u);
  // The largest file must come before the folders too, whatever size they are sorted by.
  EXPECT_EQ(entries.front(), "d5/s2/f29.txt");

  // A byte budget cuts pages shorter, never loses or repeats an item.
  const auto budget = PageThrough("list_files", {{"limit", 500}, {"maxBytes", 2000}}, &pages);
  // With limit 500 alone two pages would do, so more than 20 pages proves that the byte budget did
  // the cutting.
  EXPECT_EQ(budget.size(), 540u);
  EXPECT_GT(pages, 20);
}

TEST_F(GeneratedTree, CursorBoundToItsQuery) {
  const Answer first =
      Call("list", "ds", base::Json{{"path", "d1"}, {"recursive", true}, {"limit", 10}});
  const std::string cursor = first.json()["nextCursor"];
  const std::string mismatch = "Cursor does not match this request; restart with empty cursor.";
  // The first four requests each change one part of the query: path, recursive, includeDirs or
  // sortBy. The last two hand the cursor to another operation.
  const std::vector<std::pair<std::string, base::Json>> refused = {
      {"list", {{"path", "d2"}, {"recursive", true}, {"cursor", cursor}}},
      {"list", {{"path", "d1"}, {"recursive", false}, {"cursor", cursor}}},
      {"list", {{"path", "d1"}, {"recursive", true}, {"includeDirs", false}, {"cursor", cursor}}},
      {"list", {{"path", "d1"}, {"recursive", true}, {"sortBy", "size"}, {"cursor", cursor}}},
      {"list_files", {{"cursor", cursor}}},
      {"find", {{"path", "d1"}, {"cursor", cursor}}},
  };
  for (const auto& [op, data] : refused) {
    EXPECT_EQ(Call(op, "ds", data).text, mismatch) << op << " " << data.dump();
  }
  EXPECT_EQ(Call("list", "other", base::Json{{"path", "."}, {"cursor", cursor}}).text, mismatch);
  // Page size and byte budget are not part of the query.
  const Answer again = Call("list", "ds",
                            base::Json{{"path", "d1"},
                                       {"recursive", true},
                                       {"limit", 3},
                                       {"maxBytes", 99999},
                                       {"cursor", cursor}});
  ASSERT_EQ(again.type, 0) << again.text;
  const Answer twenty =
      Call("list", "ds", base::Json{{"path", "d1"}, {"recursive", true}, {"limit", 20}});
  // The cursor was issued after 10 items, so the resumed page must begin with the item at index 10
  // of an uncut listing.
  EXPECT_EQ(again.json()["items"][0]["path"], twenty.json()["items"][10]["path"]);
  EXPECT_EQ(again.json()["effectiveQuery"]["limit"], 3);

  EXPECT_EQ(Call("list", "ds", base::Json{{"cursor", "%%%"}}).text,
            "Invalid cursor. Restart with empty cursor.");
  // This one decodes to valid JSON but not to a cursor, so it must get the same answer as
  // undecodable text.
  EXPECT_EQ(Call("list", "ds", base::Json{{"cursor", "WzFd"}}).text,  // "[1]"
            "Invalid cursor. Restart with empty cursor.");
  // Changing nothing but the offset keeps the cursor matched to its query, so the request gets as
  // far as the range check. The d1 subtree has 93 entries, 3 folders and 90 files.
  PagingCursor far = *DecodePagingCursor(cursor);
  far.offset = 100000;
  EXPECT_EQ(
      Call("list", "ds",
           base::Json{{"path", "d1"}, {"recursive", true}, {"cursor", EncodePagingCursor(far)}})
          .text,
      "Cursor position is out of range; restart with empty cursor.");
}

TEST_F(GeneratedTree, ExportResumesFromStoredList) {
  const Answer start = Call("list_files", "ds", base::Json{{"export", true}, {"limit", 200}});
  ASSERT_EQ(start.type, 0) << start.text;
  const std::string id = start.json()["exportId"];
  std::vector<std::string> seen;
  const base::Json start_json = start.json();
  for (const auto& item : start_json["items"])
    seen.push_back(item["path"]);

  // Files added after the export started do not show: the stored list is served.
  folder_.Write("ds", "aaa-new.txt", 1);
  const Answer peek = Call("list_files", "ds", base::Json{{"exportId", id}, {"limit", 200}});
  const Answer peek2 = Call("list_files", "ds", base::Json{{"exportId", id}, {"limit", 200}});
  // Peeking must not move the export forward either: the loop below still has to pick up at item
  // 200 to reach 540 in total.
  EXPECT_EQ(peek.json()["items"], peek2.json()["items"]);  // without export=true: same chunk
  while (true) {
    const Answer chunk =
        Call("list_files", "ds",
             base::Json{{"exportId", id}, {"export", true}, {"limit", 200}, {"sortBy", "size"}});
    ASSERT_EQ(chunk.type, 0) << chunk.text;
    const base::Json env = chunk.json();
    EXPECT_EQ(env["exportId"], id);
    EXPECT_EQ(env["effectiveQuery"]["sortBy"], "size");
    for (const auto& item : env.value("items", base::Json::array()))
      seen.push_back(item["path"]);
    if (!env["hasMore"].get<bool>()) break;
  }
  EXPECT_EQ(seen.size(), 540u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

  // The export has been read to its end and the folder now holds 541 files, yet the count still
  // comes from the stored 540.
  const Answer count = Call("list_files", "ds", base::Json{{"exportId", id}, {"countOnly", true}});
  EXPECT_EQ(count.json()["estimatedTotal"], 540);
  EXPECT_EQ(Call("list", "ds", base::Json{{"exportId", id}}).text,
            "exportId does not match operation or dataspace.");
  EXPECT_EQ(Call("list_files", "other", base::Json{{"exportId", id}}).text,
            "exportId does not match operation or dataspace.");
  EXPECT_EQ(Call("list_files", "ds", base::Json{{"exportId", "nope"}}).text,
            "Invalid or expired exportId. Start a new export with data.export=true.");
  // countOnly with export stores nothing.
  const Answer counted =
      Call("list_files", "ds", base::Json{{"export", true}, {"countOnly", true}});
  EXPECT_FALSE(counted.json().contains("exportId"));
}

TEST_F(GeneratedTree, PlainArrayAndEnvelope) {
  EXPECT_EQ(Call("list_files", "ds").json().size(), 540u);  // no data: every file, no paging
  const base::Json env = Call("list_files", "ds", base::Json::object()).json();
  EXPECT_EQ(env["pageSize"], 200);
  EXPECT_EQ(env["estimatedTotal"], 540);
  EXPECT_TRUE(env.contains("nextCursor"));
  // Zero and negative limits fall back to 200, large ones are capped at 2000, numeric strings are
  // accepted and fractions are cut off.
  for (const auto& [limit, want] : std::vector<std::pair<base::Json, int>>{
           {0, 200}, {-5, 200}, {5000, 2000}, {"50", 50}, {50.9, 50}}) {
    EXPECT_EQ(
        Call("list_files", "ds", base::Json{{"limit", limit}}).json()["effectiveQuery"]["limit"],
        want)
        << limit.dump();
  }
  // One byte is too small for any item, yet a page still carries one; an empty page would leave a
  // client unable to move on.
  const base::Json one = Call("list_files", "ds", base::Json{{"limit", 5}, {"maxBytes", 1}}).json();
  EXPECT_EQ(one["pageSize"], 1);
  EXPECT_EQ(one["warnings"][0], "Page truncated by data.maxBytes=1");
}

}  // namespace
}  // namespace dataspace
