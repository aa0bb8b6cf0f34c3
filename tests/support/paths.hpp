#pragma once
#include <string>

namespace pelmora::testing {
// Folder of the test data copied into the project (tests/data).
std::string test_data_dir();
std::string source_dir();
std::string binary_dir();
}  // namespace pelmora::testing
