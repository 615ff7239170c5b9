// Conversion between Value and GLib's GVariant; only this layer's sources see GLib.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/dbus/value.h"

namespace platform::dbus::detail {

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct ObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// A floating GVariant of the value's type; fails for a malformed signature.
base::Result<GVariant*> ToGVariant(const Value& value);
// The tuple of `values`, as the body of a message.
base::Result<GVariant*> ToTuple(const std::vector<Value>& values);

Value FromGVariant(GVariant* v);
// The members of a tuple body (empty for none).
std::vector<Value> FromTuple(GVariant* tuple);

// A GLib error as an error value: the D-Bus error's message, without GLib's
// "GDBus.Error:name:" prefix; its name when it carries no message.
base::Error FromGError(const GError* error);

}  // namespace platform::dbus::detail
