#pragma once
// The program's icon for its windows, in every size the program carries.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <optional>
#include <span>

#include "config/app_context.hpp"

namespace pelmora::shell::gtk {

// A pixbuf of `image`'s pixels (copied), or null when they cannot make one.
GdkPixbuf* pixbuf_from(const config::IconImage& image);

// The images of an icon file's directory that decode; entries that are not PNG or that point
// outside the file are skipped. Owned by the caller: g_list_free_full(list, g_object_unref).
GList* icon_file_images(std::span<const unsigned char> ico);

// The executable's compiled-in icon group, with `default_icon` in place of the image of its own
// size (the window icon the program names). Owned by the caller, as above.
GList* program_icon_list(const std::optional<config::IconImage>& default_icon);

}  // namespace pelmora::shell::gtk
