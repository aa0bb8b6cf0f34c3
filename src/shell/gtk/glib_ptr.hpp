#pragma once
// Owning pointers for what GLib hands out: object and variant references, errors and memory from
// g_malloc. Header-only: the web-process extension is a separate module and links none of the
// program's libraries.
//
// A pointer is built from a reference the caller already owns (transfer full). `adopt` does the same
// and also takes over a floating reference, so an owner never holds a floating one; `retain` adds a
// reference of its own to something the caller was only lent (transfer none). Where GLib takes over
// a reference, hand it `release()`.
#include <glib-object.h>

#include <memory>
#include <type_traits>

namespace pelmora::shell::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GVariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
struct GStrvFree {
  void operator()(gchar** strings) const { g_strfreev(strings); }
};

template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
// A string, or any other block, that is released with g_free.
template <typename T = gchar>
using GFreePtr = std::unique_ptr<T, GFree>;
using GCharPtr = GFreePtr<gchar>;
using GStrvPtr = std::unique_ptr<gchar*, GStrvFree>;

// Any other GLib type with a release function of its own: GLibPtr<GBytes, g_bytes_unref>.
template <typename T, auto Release>
struct GLibRelease {
  void operator()(T* pointer) const { Release(pointer); }
};
template <typename T, auto Release>
using GLibPtr = std::unique_ptr<T, GLibRelease<T, Release>>;

template <typename T>
requires std::is_class_v<T> GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object ? static_cast<T*>(g_object_take_ref(object)) : nullptr);
}
inline GVariantPtr adopt(GVariant* value) { return GVariantPtr(value ? g_variant_take_ref(value) : nullptr); }

template <typename T>
requires std::is_class_v<T> GObjectPtr<T> retain(T* object) {
  return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}
inline GVariantPtr retain(GVariant* value) { return GVariantPtr(value ? g_variant_ref(value) : nullptr); }

// Stands for a `T**` out-parameter and hands what GLib wrote there to `owner` once the call is over:
// `g_file_get_contents(path, out(contents), &length, out(error))`. The owner's old value is released.
// Variadic calls (g_variant_get) cannot take it: the compiler refuses, so write to a local there.
template <typename Owner>
class OutParameter {
 public:
  using Pointer = typename Owner::pointer;
  explicit OutParameter(Owner& owner) : owner_(owner) {}
  OutParameter(const OutParameter&) = delete;
  OutParameter& operator=(const OutParameter&) = delete;
  ~OutParameter() { owner_.reset(written_); }
  operator Pointer*() { return &written_; }

 private:
  Owner& owner_;
  Pointer written_ = nullptr;
};

template <typename Owner>
OutParameter<Owner> out(Owner& owner) {
  return OutParameter<Owner>(owner);
}

}  // namespace pelmora::shell::gtk
