/*
 * Runs start-up with the default desktop backend supplied through the seams.
 */
#include "host/startup.hpp"
#include "shell/default_backend.hpp"

namespace pelmora::host {

void run() {
  StartupSeams seams;
  seams.make_backend = &shell::make_default_backend;
  run_with(std::move(seams));
}

}  // namespace pelmora::host
