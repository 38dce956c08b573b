// Owning pointers for what GLib, GTK and WebKitGTK hand over (a call that
// gives "transfer full"): the reference or the memory goes back through the
// library's own function on every way out, as win::Handle closes a handle.
#pragma once

#include <glib-object.h>

#include <memory>

namespace orvix::shell {

// Gives a pointer back through the library's function release.
template <auto release>
struct Release {
  template <class T>
  void operator()(T* given) const {
    release(given);
  }
};

// How one kind goes back: a GObject by g_object_unref, the rest by their own.
template <class T>
struct Unref : Release<&g_object_unref> {};
template <>
struct Unref<GError> : Release<&g_error_free> {};
template <>
struct Unref<GVariant> : Release<&g_variant_unref> {};
template <>
struct Unref<GUri> : Release<&g_uri_unref> {};
template <>
struct Unref<gchar> : Release<&g_free> {};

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
