/*
 * Reads JSON values into fields by peeking at the kind first and then taking or skipping the
 * value, so that the reader moves past it either way. The exceptions are Record, List, IsObject
 * and IsList: when they return true the value is still unread and the caller has to begin it. The
 * strict methods report a wrong kind through Mismatch and carry on, while the lenient ones fall
 * back to an empty text or 0 without a trace.
 */
#include "providers/clients/field_reader.h"

namespace clients {

namespace {

using Kind = base::JsonReader::Kind;

// The kind as the record readers name it.
const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kString:
      return "string";
    case Kind::kBool:
      return "bool";
    case Kind::kNumber:
      return "number";
    case Kind::kArray:
      return "array";
    case Kind::kObject:
      return "object";
    // Kinds without a case of their own are named null as well.
    default:
      return "null";
  }
}

}  // namespace

void FieldReader::Mismatch(Kind kind, std::string_view key) {
  // Keeping the first error makes the report follow the order of the text; later ones are dropped.
  if (!decode_error_.empty()) return;
  decode_error_ = std::string("cannot decode ") + KindName(kind) +
                  (key.empty() ? " into a record" : " into field \"" + std::string(key) + "\"");
}

void FieldReader::Text(std::string_view key, std::string& out) {
  switch (const Kind kind = json_.Peek()) {
    case Kind::kString:
      json_.String(out);
      return;
    case Kind::kNull:
      out.clear();
      json_.Null();
      return;
    default:
      Mismatch(kind, key);
      json_.Skip();
  }
}

void FieldReader::CheckText(std::string_view key) {
  // Null passes here as it does in Text, where it means an empty field.
  if (const Kind kind = json_.Peek(); kind != Kind::kString && kind != Kind::kNull)
    Mismatch(kind, key);
  json_.Skip();
}

void FieldReader::Int(std::string_view key, std::int64_t& out) {
  switch (const Kind kind = json_.Peek()) {
    case Kind::kNumber: {
      base::JsonReader::Number n;
      if (json_.ReadNumber(n)) out = n.AsInt64();
      return;
    }
    case Kind::kNull:
      out = 0;
      json_.Null();
      return;
    default:
      Mismatch(kind, key);
      json_.Skip();
  }
}

bool FieldReader::Record() {
  const Kind kind = json_.Peek();
  if (kind == Kind::kObject) return true;
  if (kind != Kind::kNull) Mismatch(kind, "");
  json_.Skip();
  return false;
}

bool FieldReader::List(std::string_view key) {
  const Kind kind = json_.Peek();
  if (kind == Kind::kArray) return true;
  if (kind != Kind::kNull) Mismatch(kind, key);
  json_.Skip();
  return false;
}

std::string FieldReader::TextOr() {
  std::string out;
  TextOr(out);
  return out;
}

void FieldReader::TextOr(std::string& out) {
  if (json_.Peek() == Kind::kString) {
    json_.String(out);
  } else {
    out.clear();
    json_.Skip();
  }
}

std::int64_t FieldReader::IntOr() {
  // A number that is not whole gives 0 too, so 2.5 reads like a missing value.
  if (json_.Peek() != Kind::kNumber) {
    json_.Skip();
    return 0;
  }
  base::JsonReader::Number n;
  return json_.ReadNumber(n) && n.integer() ? n.AsInt64() : 0;
}

bool FieldReader::IsObject() {
  if (json_.Peek() == Kind::kObject) return true;
  json_.Skip();
  return false;
}

bool FieldReader::IsList() {
  if (json_.Peek() == Kind::kArray) return true;
  json_.Skip();
  return false;
}

}  // namespace clients
