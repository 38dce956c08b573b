// Owning pointers for what GLib, GTK and WebKitGTK hand over (a call that
// gives "transfer full"): the reference or the memory goes back through the
// library's own function on every way out, as win::Handle closes a handle.
#pragma once

#include <glib-object.h>

#include <memory>

namespace orvix::shell {

// How one kind goes back: a GObject by g_object_unref, the rest by their own.
template <class T>
struct Unref {
  void operator()(T* object) const { g_object_unref(object); }
};
template <>
struct Unref<GError> {
  void operator()(GError* error) const { g_error_free(error); }
};
template <>
struct Unref<GVariant> {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
template <>
struct Unref<GUri> {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
template <>
struct Unref<gchar> {
  void operator()(gchar* text) const { g_free(text); }
};

// One reference to a GObject, or a GError, GVariant, GUri or string of GLib's.
template <class T>
using Own = std::unique_ptr<T, Unref<T>>;

// Hands a call's out-parameter (a GError**, most often) to an owning
// pointer, which holds what the call gave once the expression that made the
// call has ended: if (!g_file_set_contents(path, data, size, into(err))) ...
template <class T>
class Into {
 public:
  explicit Into(Own<T>& owner) : owner_(owner) {}
  ~Into() { owner_.reset(given_); }
  Into(const Into&) = delete;
  Into& operator=(const Into&) = delete;
  operator T**() { return &given_; }

 private:
  Own<T>& owner_;
  T* given_ = nullptr;
};

template <class T>
Into<T> into(Own<T>& owner) {
  return Into<T>(owner);
}

}  // namespace orvix::shell
