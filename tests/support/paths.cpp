/*
 * Returns the folders set at build time by the PELMORA_*_DIR macros.
 */
#include "support/paths.hpp"

namespace pelmora::testing {
std::string test_data_dir() { return PELMORA_TEST_DATA_DIR; }
std::string source_dir() { return PELMORA_SOURCE_DIR; }
std::string binary_dir() { return PELMORA_BINARY_DIR; }
}  // namespace pelmora::testing
