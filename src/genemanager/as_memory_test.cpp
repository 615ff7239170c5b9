/*
 * Runs the AssemblyScript readers and writers against a FakeInstance whose memory the tests can
 * fill and inspect directly. The read tests lay out objects with Object and Put32, then compare
 * the decoded value or the exact error text, so rewording an error in the readers breaks them. The
 * write tests go the other way: they call the writers, then look at the headers, the recorded
 * allocations and the order of guest calls. Units and Words build the little-endian payloads.
 */
#include "genemanager/as_memory.h"

#include <gtest/gtest.h>

#include <functional>

#include "genemanager/testing/fake_instance_test.h"

namespace genemanager {
namespace {

using testing::FakeInstance;

// Splits each UTF-16 unit low byte first, so 0xD83D becomes 3D D8 whatever the host's own byte
// order.
std::vector<std::uint8_t> Units(std::initializer_list<std::uint16_t> units) {
  std::vector<std::uint8_t> out;
  for (std::uint16_t u : units) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

std::vector<std::uint8_t> Words(std::initializer_list<std::uint32_t> words) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t w : words) {
    for (int i = 0; i < 4; ++i)
      out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  return out;
}

// Folds success into "ok", so a read that unexpectedly succeeds shows up as a text mismatch
// instead of asking a good result for its error.
std::string Message(const base::Result<ASValue>& r) {
  return r.ok() ? "ok" : r.error().message();
}

TEST(ASMemoryRead, TextsDecodeFromUTF16) {
  FakeInstance m;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> payload;
    std::string want;
  };
  // 0xD83D 0xDE00 joins to U+1F600, four bytes of UTF-8, while a surrogate without its partner
  // costs only itself: the A after 0xD800 survives.
  const Case cases[] = {
      {"empty", {}, ""},
      {"ascii", Units({'h', 'i'}), "hi"},
      {"pair", Units({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},
      {"lone high surrogate then A", Units({0xD800, 0x0041}),
       "\xEF\xBF\xBD"
       "A"},
      {"lone low surrogate", Units({0xDC00}), "\xEF\xBF\xBD"},
      {"high surrogate at the end", Units({'x', 0xDBFF}), "x\xEF\xBF\xBD"},
      {"two-byte and three-byte", Units({0xE9, 0x20AC}), "\xC3\xA9\xE2\x82\xAC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint32_t p = m.Object(FakeInstance::kStringId, c.payload);
    auto text = readASString(p, m);
    ASSERT_TRUE(text.ok()) << text.error().message();
    EXPECT_EQ(*text, c.want);
    auto value = ReadAssemblyScriptVal(p, m, kASString);
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(std::get<std::string>(*value), c.want);
  }
}

TEST(ASMemoryRead, BadTextsFailWithTheirAddress) {
  FakeInstance m(4096);
  // All three bytes are readable, so it is the odd count that fails and not the bounds.
  std::uint32_t odd = m.Object(FakeInstance::kStringId, {'a', 0, 'b'});
  std::uint32_t past_end = m.Object(FakeInstance::kStringId, {});
  m.Put32(past_end - 4, 4096);  // more bytes than the memory has after it

  struct Case {
    std::uint32_t p;
    std::string want;
  };
  // Taking 20 off addresses 0 and 19 wraps, 19 to 0xFFFFFFFF, and 5000 puts the header at 4980;
  // all three lie outside the 4096 bytes.
  const Case cases[] = {
      {0, "failed to read AssemblyScript header at 0"},
      {19, "failed to read AssemblyScript header at 19"},
      {5000, "failed to read AssemblyScript header at 5000"},
      {odd, "invalid string size 3 at " + std::to_string(odd)},
      {past_end, "failed to read string content at " + std::to_string(past_end)},
  };
  for (const Case& c : cases) {
    auto text = readASString(c.p, m);
    ASSERT_FALSE(text.ok()) << c.want;
    EXPECT_EQ(text.error().message(), c.want);
  }
}

TEST(ASMemoryRead, ListsOfTexts) {
  FakeInstance m(8192);
  std::uint32_t a = m.Object(FakeInstance::kStringId, Units({'a'}));
  std::uint32_t b = m.Object(FakeInstance::kStringId, Units({'b', 'c'}));
  // Builds a list whose buffer and dataStart words both point at the element addresses. The length
  // is passed apart from the elements so that a case can claim more than the buffer holds. Class
  // id 9 has no influence, since the kind argument picks the reader.
  auto list = [&](std::vector<std::uint32_t> elements, std::uint32_t length) {
    std::vector<std::uint8_t> buffer;
    for (std::uint32_t e : elements) {
      auto w = Words({e});
      buffer.insert(buffer.end(), w.begin(), w.end());
    }
    std::uint32_t data = m.Object(FakeInstance::kBufferId, buffer);
    return m.Object(9, Words({data, data, static_cast<std::uint32_t>(buffer.size()), length}));
  };

  auto two = ReadAssemblyScriptVal(list({a, b}, 2), m, kASStringArray);
  ASSERT_TRUE(two.ok()) << two.error().message();
  EXPECT_EQ(std::get<std::vector<std::string>>(*two), (std::vector<std::string>{"a", "bc"}));

  auto none = ReadAssemblyScriptVal(list({}, 0), m, kASStringArray);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(std::get<std::vector<std::string>>(*none).empty());

  EXPECT_EQ(Message(ReadAssemblyScriptVal(list({a, b, 7}, 3), m, kASStringArray)),
            "decode string[2]: failed to read AssemblyScript header at 7");

  // A length the gene made up: the elements run out of memory long before it,
  // and the read fails there without holding room for four billion texts.
  std::uint32_t absurd = list({a}, 0xFFFFFFFF);
  m.Put32(absurd, 8192 - 8);  // the buffer's first two slots are the last words of memory
  m.Put32(8192 - 8, a);
  m.Put32(8192 - 4, b);
  // Slots 0 and 1 at 8184 and 8188 decode; slot 2 would start at 8192, just past the end.
  EXPECT_EQ(Message(ReadAssemblyScriptVal(absurd, m, kASStringArray)), "string ptr[2]: true");

  // The header fits in memory, the length word after the object does not.
  const std::uint32_t at_end = 8192 - 8;
  // The header fills 8164 to 8183, inside memory, but the length word would be at 8184 + 12 =
  // 8196, and it is the first field the list reader asks for.
  m.Put32(at_end - 8, 9);
  m.Put32(at_end - 4, 16);
  EXPECT_EQ(Message(ReadAssemblyScriptVal(at_end, m, kASStringArray)),
            "string array length: false");
}

TEST(ASMemoryRead, TypedArraysTakeWholeElementsOfTheirWidth) {
  FakeInstance m;
  std::uint32_t data = m.Object(FakeInstance::kBufferId,
                                {0xFF, 0xFF, 0x01, 0x00, 0x00, 0x80, 0x7F, 0x00, 0x00, 0x00});
  auto view = [&](std::uint32_t byte_length) {
    return m.Object(FakeInstance::kBytesId, Words({data, data, byte_length}));
  };

  // 7 bytes hold three 16-bit elements and a spare byte that is dropped: FF FF is -1, 01 00 is 1
  // and 00 80 is -32768.
  auto i16 = ReadAssemblyScriptVal(view(7), m, kASInt16Array);
  ASSERT_TRUE(i16.ok());
  EXPECT_EQ(std::get<std::vector<std::int16_t>>(*i16), (std::vector<std::int16_t>{-1, 1, -32768}));
  auto i8 = ReadAssemblyScriptVal(view(3), m, kASInt8Array);
  ASSERT_TRUE(i8.ok());
  EXPECT_EQ(std::get<std::vector<std::int8_t>>(*i8), (std::vector<std::int8_t>{-1, -1, 1}));
  auto i32 = ReadAssemblyScriptVal(view(8), m, kASInt32Array);
  ASSERT_TRUE(i32.ok());
  EXPECT_EQ(std::get<std::vector<std::int32_t>>(*i32),
            (std::vector<std::int32_t>{0x0001FFFF, 0x007F8000}));
  auto i64 = ReadAssemblyScriptVal(view(10), m, kASInt64Array);
  ASSERT_TRUE(i64.ok());
  EXPECT_EQ(std::get<std::vector<std::int64_t>>(*i64),
            (std::vector<std::int64_t>{0x007F80000001FFFF}));

  // Only 6 bytes lie between 65530 and the end of memory at 65536. No 64-bit element fits, but one
  // 32-bit, three 16-bit or six 8-bit ones do, and the index in each error is that of the first
  // that does not. The 64-bit case also reports its width as uint32.
  std::uint32_t outside = m.Object(FakeInstance::kBytesId, Words({65530, 65530, 16}));
  EXPECT_EQ(Message(ReadAssemblyScriptVal(outside, m, kASInt64Array)), "uint32 element[0]: false");
  EXPECT_EQ(Message(ReadAssemblyScriptVal(outside, m, kASInt32Array)), "uint32 element[1]: false");
  EXPECT_EQ(Message(ReadAssemblyScriptVal(outside, m, kASInt16Array)), "uint16 element[3]: false");
  EXPECT_EQ(Message(ReadAssemblyScriptVal(outside, m, kASInt8Array)), "uint8 element[6]: false");
}

TEST(ASMemoryRead, BuffersMapsAndUnknownKinds) {
  FakeInstance m;
  std::uint32_t buffer = m.Object(FakeInstance::kBufferId, {1, 2, 3});
  auto bytes = ReadAssemblyScriptVal(buffer, m, kASBuffer);
  ASSERT_TRUE(bytes.ok());
  auto view = std::get<std::span<const std::uint8_t>>(*bytes);
  EXPECT_EQ(std::vector<std::uint8_t>(view.begin(), view.end()),
            (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(view.data(), m.memory.data() + buffer) << "in place, not a copy";
  // The size word alone bounds a buffer read, so 70000 makes it reach past memory although the
  // three bytes are still there.
  m.Put32(buffer - 4, 70000);
  EXPECT_EQ(Message(ReadAssemblyScriptVal(buffer, m, kASBuffer)),
            "failed to read byte buffer at " + std::to_string(buffer));

  std::uint32_t table = m.Object(FakeInstance::kBufferId, Words({0, 0, 0, 0}));
  std::uint32_t map = m.Object(11, Words({table, 3}));
  EXPECT_EQ(Message(ReadAssemblyScriptVal(map, m, kASMap)),
            "unsupported AssemblyScript type with ID 11 at " + std::to_string(map));
  // A mask of 3 means four slots. This table starts 8 bytes before the end, room for slots 0 and
  // 1, so slot 2 is the first unreadable one; the table above has all 16 bytes and is refused only
  // for its kind.
  std::uint32_t broken = m.Object(11, Words({65536 - 8, 3}));
  EXPECT_EQ(Message(ReadAssemblyScriptVal(broken, m, kASMap)),
            "failed to read bucket pointer at slot 2");
  EXPECT_EQ(Message(ReadAssemblyScriptVal(map, m, 8)),
            "unsupported AssemblyScript type with ID 11 at " + std::to_string(map));
  EXPECT_EQ(Message(ReadAssemblyScriptVal(3, m, 8)), "failed to read AssemblyScript header at 3")
      << "the header is read first, whatever the kind";
}

TEST(ASMemoryRead, ByteArraysAreCopiedFromTheirView) {
  FakeInstance m;
  std::uint32_t data = m.Object(FakeInstance::kBufferId, {9, 8, 7, 6});
  struct Case {
    std::uint32_t view;
    std::string want;  // "ok" or the failure
    std::vector<std::uint8_t> bytes;
  };
  // The first view starts one byte into its buffer, which shows that dataStart counts and not the
  // buffer word. The last two are bare addresses: from 65534 the word at +4 is already outside,
  // while from 65528 that word ends exactly at 65536 and only the one at +8 fails.
  const Case cases[] = {
      {m.Object(FakeInstance::kBytesId, Words({data, data + 1, 2})), "ok", {8, 7}},
      // An empty view never touches its data pointer.
      {m.Object(FakeInstance::kBytesId, Words({0, 0xFFFFFFF0, 0})), "ok", {}},
      {m.Object(FakeInstance::kBytesId, Words({0, 65000, 1000})),
       "readASUint8Array: failed to read 1000 bytes at 65000",
       {}},
      {65534, "readASUint8Array: failed to read dataStart at 65538", {}},
      {65528, "readASUint8Array: failed to read byteLength at 65536", {}},
  };
  for (const Case& c : cases) {
    auto bytes = readASUint8Array(c.view, m);
    EXPECT_EQ(bytes.ok() ? "ok" : bytes.error().message(), c.want);
    if (bytes.ok()) {
      EXPECT_EQ(*bytes, c.bytes);
    }
  }
}

TEST(ASMemoryWrite, TextsRoundTripThroughTheGenesAllocator) {
  FakeInstance m;
  auto ctx = base::Background();
  struct Case {
    std::string text;
    std::uint32_t size;  // bytes of UTF-16
    std::string read_back;
  };
  // Sizes count UTF-16 bytes: five letters make 10 and one surrogate pair makes 4. ED A0 80 is a
  // surrogate written as UTF-8, which is not valid, so each of its three bytes turns into its own
  // U+FFFD and the size is 6.
  const Case cases[] = {
      {"", 0, ""},
      {"Grüße", 10, "Grüße"},
      {"\xF0\x9F\x98\x80", 4, "\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       6,
       "a\xEF\xBF\xBD"
       "b"},
      {"\xED\xA0\x80", 6, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    auto p = wasmWriteString(ctx, m, c.text);
    ASSERT_TRUE(p.ok()) << p.error().message();
    ASHeader header;
    ASSERT_TRUE(header.ReadHeader(m, *p));
    EXPECT_EQ(header.rt_id, FakeInstance::kStringId);
    EXPECT_EQ(header.rt_size, c.size);
    EXPECT_EQ(readASString(*p, m).value(), c.read_back);
  }
  // A text takes a single allocation, so there is nothing to hold across a second one.
  EXPECT_TRUE(m.pinned.empty());
}

TEST(ASMemoryWrite, ByteArraysHoldTheirBufferPinnedWhileTheViewIsMade) {
  auto ctx = base::Background();
  for (std::vector<std::uint8_t> bytes : {std::vector<std::uint8_t>{}, {0, 1, 255}}) {
    FakeInstance m;
    auto v = wasmWriteUint8Array(ctx, m, bytes);
    ASSERT_TRUE(v.ok()) << v.error().message();
    ASSERT_EQ(m.allocations.size(), 2u);
    // The buffer is allocated first and the view second; the view's buffer and dataStart words are
    // equal because a fresh array starts at the front of its buffer.
    const std::uint32_t q = m.allocations[0];
    EXPECT_EQ(m.allocations[1], *v);
    EXPECT_EQ(m.Get32(*v), q);
    EXPECT_EQ(m.Get32(*v + 4), q);
    EXPECT_EQ(m.Get32(*v + 8), bytes.size());
    EXPECT_EQ(m.Get32(q - 8), FakeInstance::kBufferId);
    EXPECT_EQ(m.Get32(*v - 8), FakeInstance::kBytesId);
    EXPECT_EQ(readASUint8Array(*v, m).value(), bytes);
    // The pin must fall between the two allocations and its release after the second, since that
    // "__new" may run the collector while nothing in the gene refers to the buffer yet.
    EXPECT_EQ(m.calls, (std::vector<std::string>{"__new", "__pin", "__new", "__unpin"}));
    EXPECT_TRUE(m.pinned.empty());
  }

  // Without a collector that needs pins, none are asked for.
  FakeInstance stub;
  stub.RemoveExport("__pin");
  ASSERT_TRUE(wasmWriteUint8Array(ctx, stub, std::vector<std::uint8_t>{1}).ok());
  EXPECT_EQ(stub.calls, (std::vector<std::string>{"__new", "__new"}));
}

TEST(ASMemoryWrite, WriteFailures) {
  auto ctx = base::Background();
  auto text = [&](FakeInstance& m) { return wasmWriteString(ctx, m, "text"); };
  auto bytes = [&](FakeInstance& m) {
    return wasmWriteUint8Array(ctx, m, std::vector<std::uint8_t>{1, 2, 3});
  };
  struct Case {
    const char* name;
    std::function<base::Result<std::uint32_t>(FakeInstance&)> write;
    void (*setup)(FakeInstance&);
    std::string want;
  };
  // The expected text shows which check fires first: with both class ids erased, the buffer's is
  // reported because it is looked up before the view's. An address of -16 reads back as
  // 4294967280, where the header check fails, and 65534 leaves room for only 2 of the 3 bytes.
  const Case cases[] = {
      {"text, no allocator", text, [](FakeInstance& m) { m.RemoveExport("__new"); },
       "__new not exported; did you enable exportRuntime?"},
      {"text, no class id", text, [](FakeInstance& m) { m.globals.erase("TYPE_STRING"); },
       "TYPE_STRING global not found; please export idof<string>() in your AS code"},
      {"text, allocator traps", text, [](FakeInstance& m) { m.failing.insert("__new"); },
       "__new failed: unreachable"},
      {"text outside memory", text, [](FakeInstance& m) { m.new_address = -16; },
       "failed to read AssemblyScript header at 4294967280"},
      {"bytes, no allocator", bytes, [](FakeInstance& m) { m.RemoveExport("__new"); },
       "__new not exported; did you enable exportRuntime?"},
      {"bytes, no buffer id", bytes,
       [](FakeInstance& m) {
         m.globals.erase("TYPE_ARRAYBUFFER");
         m.globals.erase("TYPE_BYTES");
       },
       "TYPE_ARRAYBUFFER global not found"},
      {"bytes, no view id", bytes, [](FakeInstance& m) { m.globals.erase("TYPE_BYTES"); },
       "TYPE_BYTES global not found"},
      {"bytes, allocator traps", bytes, [](FakeInstance& m) { m.failing.insert("__new"); },
       "__new(ArrayBuffer, 3) failed: unreachable"},
      {"bytes outside memory", bytes, [](FakeInstance& m) { m.new_address = 65534; },
       "wasmWriteUint8Array: failed to write 3 bytes at 65534"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeInstance m;
    c.setup(m);
    auto p = c.write(m);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().message(), c.want);
  }
}

}  // namespace
}  // namespace genemanager
