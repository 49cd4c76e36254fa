#pragma once
// Sole ownership of one GLib-style reference: released once, with the
// toolkit's own release function, when the owner goes.

#include <glib-object.h>

#include <memory>

namespace brindle::host {

template <auto Release>
struct Releaser {
  template <class T>
  void operator()(T* reference) const noexcept {
    Release(reference);
  }
};

// `Owned<WebKitSettings>` for a GObject; `Owned<GBytes, g_bytes_unref>` and
// the like for the types with a release function of their own.
template <class T, auto Release = g_object_unref>
using Owned = std::unique_ptr<T, Releaser<Release>>;

// Takes over a reference that the caller owns (a "new" or "ref" result).
template <auto Release = g_object_unref, class T>
Owned<T, Release> adopt(T* reference) {
  return Owned<T, Release>(reference);
}

}  // namespace brindle::host
