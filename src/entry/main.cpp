#include "entry/program_entry.hpp"
#include "host/startup.hpp"

namespace pelmora::entry {
void program_entry() { host::run(); }
}  // namespace pelmora::entry

// Command-line arguments are not read.
int main() { pelmora::entry::program_entry(); }
