#pragma once

namespace pelmora::entry {
// The program's entry: nothing but run.
void program_entry();
}  // namespace pelmora::entry
