/*
 * Turns a prepared module into a flat run of bytes and back. Encode has a Writer append the fields
 * in a fixed order, and Decode has a Reader take them in that same order, so a byte's place in the
 * stream alone tells which field it belongs to. Failed reads yield zeros or empty values, which
 * lets Decode run straight through the fields and judge the whole at the end.
 */
#include "platform/wasm/rewrite/prepared_bytes.h"

#include <string>

#include "rewrite_version.h"

namespace platform::wasm::rewrite {
namespace {

// Bumped whenever the layout below changes.
constexpr std::uint32_t kLayout = 1;

class Writer {
 public:
  void U8(std::uint8_t v) { out_.push_back(v); }
  // Least significant byte first, whatever the host's own order: 0x01020304 is written as 04 03 02
  // 01.
  void U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void Bool(bool v) { U8(v ? 1 : 0); }
  void Count(std::size_t n) { U32(static_cast<std::uint32_t>(n)); }
  void Bytes(std::span<const std::uint8_t> bytes) {
    Count(bytes.size());
    out_.insert(out_.end(), bytes.begin(), bytes.end());
  }
  void Text(const std::string& text) {
    Bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  }
  void Kinds(const std::vector<ValueKind>& kinds) {
    Count(kinds.size());
    for (ValueKind k : kinds)
      U8(static_cast<std::uint8_t>(k));
  }
  void Sig(const FuncSig& sig) {
    Kinds(sig.params);
    Kinds(sig.results);
  }
  // The map is walked in name order, so equal maps give equal bytes.
  void Slots(const std::map<std::string, std::uint32_t, std::less<>>& slots) {
    Count(slots.size());
    for (const auto& [name, slot] : slots) {
      Text(name);
      U32(slot);
    }
  }
  // Moves the buffer out, so this comes after the last write.
  std::vector<std::uint8_t> Take() { return std::move(out_); }

 private:
  std::vector<std::uint8_t> out_;
};

// Every read fails once one has run past the end or met a value out of range, and stays failed.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool ok() const { return ok_; }
  bool AtEnd() const { return pos_ == bytes_.size(); }

  std::uint8_t U8() {
    if (!Has(1)) return 0;
    return bytes_[pos_++];
  }
  std::uint32_t U32() {
    if (!Has(4)) return 0;
    std::uint32_t v = 0;
    // Each byte is widened before the shift; a plain uint8_t would promote to int, where shifting
    // by 24 can reach the sign bit.
    for (int i = 0; i < 4; ++i)
      v |= std::uint32_t{bytes_[pos_++]} << (8 * i);
    return v;
  }
  bool Bool() { return Bounded(U8(), 1) == 1; }
  // A count of items of at least `item_bytes` each, which must fit in what is left.
  std::size_t Count(std::size_t item_bytes) {
    const std::uint32_t n = U32();
    // Dividing what is left avoids the overflow that n * item_bytes could meet. With 10 bytes left
    // and items of 4, a count of 2 passes and 3 fails. Callers size containers from the result, so
    // a damaged count cannot ask for more items than the input has bytes.
    if (ok_ && item_bytes > 0 && n > (bytes_.size() - pos_) / item_bytes) ok_ = false;
    return ok_ ? n : 0;
  }
  std::vector<std::uint8_t> Bytes() {
    const std::size_t n = Count(1);
    // After a failed Count n is 0, yet Has still answers false, so this returns empty.
    if (!Has(n)) return {};
    std::vector<std::uint8_t> out(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_),
                                  bytes_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
    pos_ += n;
    return out;
  }
  std::string Text() {
    const std::size_t n = Count(1);
    if (!Has(n)) return {};
    std::string out(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
    pos_ += n;
    return out;
  }
  // `last` must be the highest value Encode can write for the enum; a byte above it fails the
  // read.
  template <typename Enum>
  Enum Kind(Enum last) {
    return static_cast<Enum>(Bounded(U8(), static_cast<std::uint8_t>(last)));
  }
  std::vector<ValueKind> Kinds() {
    std::vector<ValueKind> kinds(Count(1));
    for (ValueKind& k : kinds)
      k = Kind(ValueKind::kOther);
    return kinds;
  }
  FuncSig Sig() {
    FuncSig sig;
    sig.params = Kinds();
    sig.results = Kinds();
    return sig;
  }
  std::map<std::string, std::uint32_t, std::less<>> Slots() {
    std::map<std::string, std::uint32_t, std::less<>> slots;
    for (std::size_t i = Count(8); i > 0 && ok_; --i) {
      // Read in a statement of its own because the order in which function arguments are evaluated
      // is unspecified, and the name precedes its slot in the bytes.
      std::string name = Text();
      slots.insert_or_assign(std::move(name), U32());
    }
    return slots;
  }

 private:
  bool Has(std::size_t n) {
    // pos_ never passes the end, so the subtraction cannot wrap.
    if (ok_ && n > bytes_.size() - pos_) ok_ = false;
    return ok_;
  }
  std::uint8_t Bounded(std::uint8_t v, std::uint8_t last) {
    if (v > last) ok_ = false;
    return ok_ ? v : 0;
  }

  // Not owned: the bytes must outlive the reader. What the reads return are copies.
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace

std::string_view RewriteVersion() {
  return ORLUNE_REWRITE_VERSION;
}

// Nothing in the output names a field, so any change of order or width here needs the same change
// in Decode.
std::vector<std::uint8_t> Encode(const PreparedModule& p) {
  Writer w;
  w.U32(kLayout);
  w.Bytes(p.bytes);
  w.Count(p.imports.size());
  for (const Import& i : p.imports) {
    w.Text(i.module);
    w.Text(i.name);
    w.U8(static_cast<std::uint8_t>(i.kind));
    w.Sig(i.sig);
  }
  w.Count(p.exports.size());
  for (const Export& e : p.exports) {
    w.Text(e.name);
    w.U8(static_cast<std::uint8_t>(e.kind));
    w.Sig(e.sig);
    w.U8(static_cast<std::uint8_t>(e.global_type));
    w.Bool(e.global_mutable);
    // The flag keeps an unknown reach apart from an empty one: unknown is the single byte 0, empty
    // is 1 followed by a count of 0.
    w.Bool(e.imports_reached.has_value());
    if (e.imports_reached) {
      w.Count(e.imports_reached->size());
      for (std::uint32_t position : *e.imports_reached)
        w.U32(position);
    }
  }
  w.Bool(p.has_memory);
  w.U32(p.memory_min_pages);
  w.U32(p.memory_max_pages);
  w.Bool(p.has_start);
  w.Count(p.dispatch.size());
  for (const DispatchImport& d : p.dispatch) {
    w.Text(d.name);
    w.Sig(d.sig);
  }
  w.Slots(p.function_slots);
  w.Slots(p.global_slots);
  w.Count(p.entry_slots.size());
  for (bool served : p.entry_slots)
    w.Bool(served);
  w.U32(p.entry_params);
  w.Bool(p.resettable);
  w.Bool(p.snapshots);
  w.U32(p.fill_slot);
  return w.Take();
}

base::Result<PreparedModule> Decode(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  // Comes first because the fields below can be read only in the layout they were written in.
  if (r.U32() != kLayout || !r.ok()) return base::Error("kept module of another layout");
  PreparedModule p;
  p.bytes = r.Bytes();
  p.imports.resize(r.Count(11));
  for (Import& i : p.imports) {
    i.module = r.Text();
    i.name = r.Text();
    i.kind = r.Kind(ExternKind::kTag);
    i.sig = r.Sig();
  }
  p.exports.resize(r.Count(12));
  for (Export& e : p.exports) {
    e.name = r.Text();
    e.kind = r.Kind(ExternKind::kTag);
    e.sig = r.Sig();
    e.global_type = r.Kind(ValueKind::kOther);
    e.global_mutable = r.Bool();
    if (r.Bool()) {
      std::vector<std::uint32_t> reached(r.Count(4));
      for (std::uint32_t& position : reached)
        position = r.U32();
      e.imports_reached = std::move(reached);
    }
  }
  p.has_memory = r.Bool();
  p.memory_min_pages = r.U32();
  p.memory_max_pages = r.U32();
  p.has_start = r.Bool();
  // The smallest entry takes 12 bytes: a name length and two kind counts of 4 each. A figure above
  // the true minimum would refuse valid input.
  p.dispatch.resize(r.Count(12));
  for (DispatchImport& d : p.dispatch) {
    d.name = r.Text();
    d.sig = r.Sig();
  }
  p.function_slots = r.Slots();
  p.global_slots = r.Slots();
  p.entry_slots.resize(r.Count(1));
  for (std::size_t i = 0; i < p.entry_slots.size(); ++i)
    p.entry_slots[i] = r.Bool();
  p.entry_params = r.U32();
  p.resettable = r.Bool();
  p.snapshots = r.Bool();
  p.fill_slot = r.U32();
  // One check covers all the reads above, since a failure sticks. AtEnd also refuses bytes left
  // over after the last field.
  if (!r.ok() || !r.AtEnd()) return base::Error("kept module is damaged");
  return p;
}

}  // namespace platform::wasm::rewrite
