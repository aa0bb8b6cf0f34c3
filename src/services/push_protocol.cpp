/*
 * Builds the push service's address and the two JSON request bodies, one for registration and one
 * for polling, each written as one object. Registration sends the installation id twice, once as
 * deviceToken and once as installationId.
 */
#include "services/push_protocol.hpp"

#include "config/build_hosts.hpp"
#include "platform/json_writer.hpp"

namespace pelmora::services {

std::string push_service_address() {
  std::string address = "https://";
  address += pelmora::config::kPushServiceHost;
  // The path's leading slash separates it from the host.
  address += kPushServicePath;
  return address;
}

std::string write_register_request(std::string_view installation_id) {
  platform::JsonObject body;
  platform::json_object_insert(body, "action", "native-register");
  platform::json_object_insert(body, "platform", "windows");
  platform::json_object_insert(body, "deviceToken", installation_id);
  platform::json_object_insert(body, "installationId", installation_id);
  return body.write();
}

std::string write_poll_request(std::string_view installation_id) {
  platform::JsonObject body;
  platform::json_object_insert(body, "action", "windows-poll");
  platform::json_object_insert(body, "installationId", installation_id);
  return body.write();
}

}  // namespace pelmora::services
