#pragma once
#include <memory>

#include "shell/backend.hpp"

namespace pelmora::shell {

// The desktop backend this build runs on (defined by the backend library linked in).
std::unique_ptr<Backend> make_default_backend();

}  // namespace pelmora::shell
