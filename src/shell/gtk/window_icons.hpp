#pragma once
// The program's icon for its windows, in every size the program carries.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <optional>
#include <span>

#include "shell/app_context.hpp"

namespace pelmora::shell::gtk {

// A pixbuf of `image`'s pixels (copied), or null when they cannot make one.
GdkPixbuf* pixbuf_from(const IconImage& image);

// The images of an icon file's directory that decode; entries that are not PNG or that point
// outside the file are skipped. Owned by the caller: g_list_free_full(list, g_object_unref).
GList* icon_file_images(std::span<const unsigned char> ico);

// One image per size of the program's icons: `default_icon` (the window icon the program names),
// then the executable's icon group and the 128-pixel bundle icon, all compiled in. Owned by the
// caller, as above.
GList* program_icon_list(const std::optional<IconImage>& default_icon);

}  // namespace pelmora::shell::gtk
