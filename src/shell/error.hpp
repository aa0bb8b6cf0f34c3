#pragma once
#include <string>

namespace pelmora::shell {

// A failure of the shell, with a text that says what went wrong.
struct Error {
  std::string description;
};

}  // namespace pelmora::shell
