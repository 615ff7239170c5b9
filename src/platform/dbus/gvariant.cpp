/*
 * Translates between Value and GVariant in both directions and turns GLib errors into error
 * values. Both directions recurse through containers: ToGVariant builds children first and wraps
 * them, FromGVariant copies the content out into a new Value. Input is checked before it reaches a
 * GLib constructor, because those treat malformed input as a programming error instead of
 * reporting it. Results going out are floating references that the receiving GLib call takes over,
 * while intermediate ones are held by Children or VariantPtr so that an early return frees them.
 */
#include "platform/dbus/gvariant.h"

namespace platform::dbus::detail {
namespace {

// A GVariantType points into a longer signature and is not zero-terminated at its end, so the text
// has to be duplicated by GLib before it can become a std::string.
std::string TypeString(const GVariantType* type) {
  gchar* text = g_variant_type_dup_string(type);
  std::string out(text);
  g_free(text);
  return out;
}

// Takes ownership of floating children and drops them when building fails.
class Children {
 public:
  ~Children() {
    for (GVariant* v : items_)
      g_variant_unref(v);
  }
  // Sinking turns the floating reference into one this object owns. A container built from the
  // items then adds its own reference, so the release in the destructor leaves the children alive
  // inside it.
  void Add(GVariant* v) { items_.push_back(g_variant_ref_sink(v)); }
  std::vector<GVariant*>& items() { return items_; }

 private:
  std::vector<GVariant*> items_;
};

// Builds arrays and structs. A struct takes its type from its children; an array takes it from
// `signature`, and each child must match.
base::Result<GVariant*> Container(const std::string& signature, const std::vector<Value>& items) {
  // The signature may contain an element type given as free text, and g_variant_type_new requires
  // a valid string, so this check has to come first.
  if (!g_variant_type_string_is_valid(signature.c_str())) {
    return base::Error("invalid D-Bus type signature " + signature);
  }
  Children children;
  // If one item fails, TRY returns from here and `children` releases those already converted.
  for (const Value& item : items)
    children.Add(TRY(ToGVariant(item)));
  if (signature.front() == '(') {
    return g_variant_new_tuple(children.items().data(), children.items().size());
  }
  const auto type = std::unique_ptr<GVariantType, decltype(&g_variant_type_free)>(
      g_variant_type_new(signature.c_str()), &g_variant_type_free);
  // `element` points into `type`, which therefore must stay alive until the array has been built.
  const GVariantType* element = g_variant_type_element(type.get());
  for (GVariant* child : children.items()) {
    // GLib arrays are uniform. An object path in an array with signature "as", for instance, ends
    // here as "array element of type o in as".
    if (!g_variant_is_of_type(child, element)) {
      return base::Error("array element of type " + std::string(g_variant_get_type_string(child)) +
                         " in " + signature);
    }
  }
  // Passing the element type explicitly is what allows an empty array, which has no child to take
  // it from.
  return g_variant_new_array(element, children.items().data(), children.items().size());
}

}  // namespace

// The dereferences of the As... results rely on the switch: each accessor is used just for types
// it has a value for. A new Value type needs a case here and a counterpart in FromGVariant.
base::Result<GVariant*> ToGVariant(const Value& value) {
  switch (value.type()) {
    case Value::Type::kBool:
      return g_variant_new_boolean(*value.AsBool());
    case Value::Type::kByte:
      return g_variant_new_byte(static_cast<guint8>(*value.AsUint()));
    case Value::Type::kInt32:
      return g_variant_new_int32(static_cast<gint32>(*value.AsInt()));
    case Value::Type::kUint32:
      return g_variant_new_uint32(static_cast<guint32>(*value.AsUint()));
    case Value::Type::kInt64:
      return g_variant_new_int64(*value.AsInt());
    case Value::Type::kUint64:
      return g_variant_new_uint64(*value.AsUint());
    case Value::Type::kDouble:
      return g_variant_new_double(*value.AsDouble());
    case Value::Type::kString: {
      const std::string& s = *value.AsText();
      // The message never quotes the text: it may be anything, a secret included.
      if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) {
        return base::Error("string argument is not valid UTF-8");
      }
      // Given an explicit length, the validation also refuses embedded zero bytes, so passing
      // c_str() cannot cut the text short.
      return g_variant_new_string(s.c_str());
    }
    case Value::Type::kObjectPath:
      if (!g_variant_is_object_path(value.AsText()->c_str())) {
        return base::Error("invalid object path " + *value.AsText());
      }
      return g_variant_new_object_path(value.AsText()->c_str());
    case Value::Type::kSignature:
      if (!g_variant_is_signature(value.AsText()->c_str())) {
        return base::Error("invalid signature " + *value.AsText());
      }
      return g_variant_new_signature(value.AsText()->c_str());
    case Value::Type::kBytes:
      // The last argument is the element size in bytes. GLib copies the data, so the result does
      // not depend on `value` staying alive.
      return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, value.AsBytes()->data(),
                                       value.AsBytes()->size(), 1);
    case Value::Type::kArray:
    case Value::Type::kStruct:
      return Container(value.signature(), *value.AsList());
    case Value::Type::kDict: {
      // Holds keys and values alternately: {a: 1, b: 2} becomes a, 1, b, 2, and the loop below
      // pairs indexes 0 with 1 and 2 with 3.
      Children built;
      for (const auto& [key, item] : *value.AsEntries()) {
        GVariant* k = TRY(ToGVariant(key));
        // The key is stored before its value is converted; if that conversion fails, the early
        // return frees the key too.
        built.Add(k);
        GVariant* v = TRY(ToGVariant(item));
        built.Add(v);
      }
      if (!g_variant_type_string_is_valid(value.signature().c_str())) {
        return base::Error("invalid D-Bus type signature " + value.signature());
      }
      const auto type = std::unique_ptr<GVariantType, decltype(&g_variant_type_free)>(
          g_variant_type_new(value.signature().c_str()), &g_variant_type_free);
      const GVariantType* entry_type = g_variant_type_element(type.get());
      // Plain pointers, each an owned reference once pushed, so both ways out below have to
      // release them by hand.
      std::vector<GVariant*> pairs;
      for (std::size_t i = 0; i + 1 < built.items().size(); i += 2) {
        GVariant* entry = g_variant_new_dict_entry(built.items()[i], built.items()[i + 1]);
        if (!g_variant_is_of_type(entry, entry_type)) {
          // The rejected entry is still floating; sinking it first makes it an ordinary reference
          // that the unref then frees.
          g_variant_unref(g_variant_ref_sink(entry));
          for (GVariant* p : pairs)
            g_variant_unref(p);
          return base::Error("dictionary entry does not match " + value.signature());
        }
        pairs.push_back(g_variant_ref_sink(entry));
      }
      // As with arrays, the explicit entry type lets an empty dictionary keep its key and value
      // types. The array holds its own references, which is why the entries can be released right
      // after.
      GVariant* dict = g_variant_new_array(entry_type, pairs.data(), pairs.size());
      for (GVariant* p : pairs)
        g_variant_unref(p);
      return dict;
    }
    case Value::Type::kVariant:
      return g_variant_new_variant(TRY(ToGVariant(*value.AsVariant())));
  }
  return base::Error("unknown value type");
}

// Unlike a struct inside a Value, a message body has no signature of its own: the type follows
// from the values, and an empty list gives the empty tuple "()".
base::Result<GVariant*> ToTuple(const std::vector<Value>& values) {
  Children children;
  for (const Value& v : values)
    children.Add(TRY(ToGVariant(v)));
  return g_variant_new_tuple(children.items().data(), children.items().size());
}

// Borrows `v` and copies what it reads, so the caller keeps its reference and may drop it
// afterwards.
Value FromGVariant(GVariant* v) {
  switch (g_variant_classify(v)) {
    case G_VARIANT_CLASS_BOOLEAN:
      return Value::Bool(g_variant_get_boolean(v));
    case G_VARIANT_CLASS_BYTE:
      return Value::Byte(g_variant_get_byte(v));
    case G_VARIANT_CLASS_INT16:
      // Value has no 16-bit types here, so these are widened: the number is kept, but converting
      // back gives "i" or "u" instead of "n" or "q".
      return Value::Int32(g_variant_get_int16(v));
    case G_VARIANT_CLASS_UINT16:
      return Value::Uint32(g_variant_get_uint16(v));
    case G_VARIANT_CLASS_INT32:
      return Value::Int32(g_variant_get_int32(v));
    case G_VARIANT_CLASS_HANDLE:
      // A handle is an index into the file descriptors sent with a message; the number alone is
      // kept, without the descriptor.
      return Value::Int32(g_variant_get_handle(v));
    case G_VARIANT_CLASS_UINT32:
      return Value::Uint32(g_variant_get_uint32(v));
    case G_VARIANT_CLASS_INT64:
      return Value::Int64(g_variant_get_int64(v));
    case G_VARIANT_CLASS_UINT64:
      return Value::Uint64(g_variant_get_uint64(v));
    case G_VARIANT_CLASS_DOUBLE:
      return Value::Double(g_variant_get_double(v));
    case G_VARIANT_CLASS_STRING:
      return Value::String(g_variant_get_string(v, nullptr));
    case G_VARIANT_CLASS_OBJECT_PATH:
      return Value::ObjectPath(g_variant_get_string(v, nullptr));
    case G_VARIANT_CLASS_SIGNATURE:
      return Value::Signature(g_variant_get_string(v, nullptr));
    case G_VARIANT_CLASS_VARIANT: {
      // GLib's child getters return new references, so each is held in a VariantPtr for the time
      // of the recursive call.
      VariantPtr inner(g_variant_get_variant(v));
      return Value::Variant(FromGVariant(inner.get()));
    }
    case G_VARIANT_CLASS_ARRAY: {
      const GVariantType* element = g_variant_type_element(g_variant_get_type(v));
      // Byte arrays become one string rather than a list with a Value per byte, matching what
      // ToGVariant accepts as kBytes.
      if (g_variant_type_equal(element, G_VARIANT_TYPE_BYTE)) {
        gsize n = 0;
        const auto* data = static_cast<const char*>(g_variant_get_fixed_array(v, &n, 1));
        // GLib returns null for an empty array, and a std::string must not be built from null,
        // even with length 0.
        return Value::Bytes(std::string(data == nullptr ? "" : data, n));
      }
      const gsize n = g_variant_n_children(v);
      if (g_variant_type_is_dict_entry(element)) {
        std::vector<std::pair<Value, Value>> entries;
        entries.reserve(n);
        for (gsize i = 0; i < n; ++i) {
          VariantPtr entry(g_variant_get_child_value(v, i));
          VariantPtr key(g_variant_get_child_value(entry.get(), 0));
          VariantPtr item(g_variant_get_child_value(entry.get(), 1));
          entries.emplace_back(FromGVariant(key.get()), FromGVariant(item.get()));
        }
        // Key and value types come from the array's type, not from the entries, so they are known
        // for an empty dictionary too.
        return Value::Dict(TypeString(g_variant_type_key(element)),
                           TypeString(g_variant_type_value(element)), std::move(entries));
      }
      std::vector<Value> items;
      items.reserve(n);
      for (gsize i = 0; i < n; ++i) {
        VariantPtr child(g_variant_get_child_value(v, i));
        items.push_back(FromGVariant(child.get()));
      }
      return Value::Array(TypeString(element), std::move(items));
    }
    case G_VARIANT_CLASS_TUPLE:
      return Value::Struct(FromTuple(v));
    case G_VARIANT_CLASS_MAYBE:
    case G_VARIANT_CLASS_DICT_ENTRY:
      break;  // never on the wire alone
  }
  return Value::Struct({});
}

std::vector<Value> FromTuple(GVariant* tuple) {
  std::vector<Value> out;
  // A D-Bus message without arguments may have no body at all, which reads the same as an empty
  // tuple.
  if (tuple == nullptr) return out;
  const gsize n = g_variant_n_children(tuple);
  out.reserve(n);
  for (gsize i = 0; i < n; ++i) {
    VariantPtr child(g_variant_get_child_value(tuple, i));
    out.push_back(FromGVariant(child.get()));
  }
  return out;
}

base::Error FromGError(const GError* error) {
  if (error == nullptr) return base::Error("unknown D-Bus failure");
  // Stripping the prefix edits the message in place, so it is done on a copy and the caller's
  // error stays as it was.
  GError* copy = g_error_copy(error);
  ErrorPtr owned(copy);
  if (g_dbus_error_is_remote_error(copy)) {
    // The name is fetched before stripping, since the prefix may be the one place where it stands.
    // For example, "GDBus.Error:org.freedesktop.DBus.Error.Failed: item is locked" ends as "item
    // is locked".
    gchar* name = g_dbus_error_get_remote_error(copy);
    g_dbus_error_strip_remote_error(copy);
    std::string text = copy->message != nullptr ? copy->message : "";
    if (text.empty() && name != nullptr) text = name;
    g_free(name);
    return base::Error(std::move(text));
  }
  // Errors raised on this side, such as a time-out or a failed connect, carry no such prefix and
  // keep their text.
  return base::Error(copy->message != nullptr ? copy->message : "unknown D-Bus failure");
}

}  // namespace platform::dbus::detail
