/*
 * Builds menu items and menus behind shared const pointers. It refuses an item without an id, and
 * a menu whose items are null or repeat an id.
 */
#include "shell/menu.hpp"

#include <set>

namespace pelmora::shell {

std::expected<std::shared_ptr<const MenuItem>, Error> new_menu_item(std::string id, std::string label, bool enabled,
                                                                    std::optional<std::string> accelerator) {
  if (id.empty()) return std::unexpected(Error{"a menu item needs an id"});
  return std::make_shared<const MenuItem>(MenuItem{std::move(id), std::move(label), enabled, std::move(accelerator)});
}

std::expected<std::shared_ptr<const Menu>, Error> new_menu(std::vector<std::shared_ptr<const MenuItem>> items) {
  std::set<std::string> ids;
  for (const auto& item : items) {
    if (!item) return std::unexpected(Error{"a menu cannot hold an empty item"});
    // The ids ["open", "quit", "open"] fail at the third item, so each MenuEvent id names exactly
    // one item of a menu.
    if (!ids.insert(item->id).second) return std::unexpected(Error{"two menu items share the id " + item->id});
  }
  return std::make_shared<const Menu>(Menu{std::move(items)});
}

}  // namespace pelmora::shell
