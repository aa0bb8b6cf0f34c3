#pragma once
// The URL Standard's conformance data copied into tests/data/url.
#include <string>

#include <nlohmann/json.hpp>

namespace pelmora::testing {

// One file of that data, read whole. JavaScript strings there may hold lone surrogates; like the
// DOM, each becomes U+FFFD, so that the data reads as UTF-8. Empty when the file cannot be read.
nlohmann::json load_url_conformance_data(const std::string& file_name);

}  // namespace pelmora::testing
