/*
 * Describes menus as immutable values shared by pointer. They are made through new_menu_item and
 * new_menu, which check the ids, and a MenuEvent carries back the id of the chosen item.
 */
#pragma once
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/error.hpp"

namespace pelmora::shell {

struct MenuItem {
  std::string id;
  std::string label;
  bool enabled = true;
  std::optional<std::string> accelerator;
};

struct Menu {
  std::vector<std::shared_ptr<const MenuItem>> items;  // in display order
};

struct MenuEvent {
  std::string id;  // the chosen item's id
};

std::expected<std::shared_ptr<const MenuItem>, Error> new_menu_item(std::string id, std::string label, bool enabled,
                                                                    std::optional<std::string> accelerator);
std::expected<std::shared_ptr<const Menu>, Error> new_menu(std::vector<std::shared_ptr<const MenuItem>> items);

}  // namespace pelmora::shell
