#include "config/build_app_context.hpp"
#include "host/startup.hpp"
#include "shell/default_backend.hpp"

namespace pelmora::host {

void run() {
  StartupSeams seams;
  seams.build_context = &config::build_app_context;
  seams.make_backend = &shell::make_default_backend;
  run_with(std::move(seams));
}

}  // namespace pelmora::host
