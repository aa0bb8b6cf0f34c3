/*
 * Downloads an update installer and starts it. pelmora_install_windows_update checks the digest
 * text and the address, then calls download, which hashes each piece and keeps it in a Body while
 * size bounds are enforced. The pieces are then written to a private executable in the temporary
 * folder, and the install command line is started. The application's Updater carries the launched
 * flag: it is read before the download and again under a guard held through writing and starting.
 * UpdateSeams supplies every system step.
 */
#include "services/install_update.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <span>

#include "config/allowed_web_host.hpp"
#include "platform/powershell_command.hpp"
#include "platform/private_file.hpp"
#include "platform/sha256.hpp"
#include "platform/text.hpp"
#include "platform/url/url.hpp"
#include "platform/utf8.hpp"
#include "services/updater.hpp"

namespace pelmora::services {
namespace {

constexpr std::string_view kDownloadsPrefix = "/downloads/";

// Trimmed, ASCII letters lowered; nothing when it is not 64 hexadecimal digits.
std::optional<std::string> expected_digest(std::string_view sha256) {
  // Upper-case letters are lowered after trimming, so either case of the same digest is accepted.
  std::string digest(platform::trim_text(sha256));
  for (char& c : digest) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const bool hex = std::ranges::all_of(digest, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  if (digest.size() != 64 || !hex) return std::nullopt;
  return digest;
}

bool is_allowed_download(const platform::Url& url) {
  // Both the host check and the path prefix must pass; a path of exactly "/downloads" lacks the
  // trailing slash and fails.
  return config::is_https_on_allowed_web_host(url) && url.path.starts_with(kDownloadsPrefix);
}

// The body in blocks, so that growing it never moves what has arrived: peak memory stays near its size.
class Body {
 public:
  std::uint64_t size() const { return size_; }

  void append(std::span<const char> data) {
    while (!data.empty()) {
      // A new 1 MiB block is added when there is none or the last one is full; appending 1.5 MiB
      // to an empty body fills one block and half of a second.
      if (blocks_.empty() || used_ == kBlockSize) {
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockSize));
        used_ = 0;
      }
      const std::size_t count = std::min(data.size(), kBlockSize - used_);
      std::memcpy(blocks_.back().get() + used_, data.data(), count);
      used_ += count;
      size_ += count;
      data = data.subspan(count);
    }
  }

  std::vector<std::span<const char>> pieces() const {
    std::vector<std::span<const char>> result;
    result.reserve(blocks_.size());
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
      // Every block but the last is full, and the last holds used_ bytes; an empty body gives no
      // pieces.
      result.emplace_back(blocks_[i].get(), i + 1 == blocks_.size() ? used_ : kBlockSize);
    }
    return result;
  }

 private:
  static constexpr std::size_t kBlockSize = std::size_t{1} << 20;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = 0;
  std::uint64_t size_ = 0;
};

// Client, request, status, sizes and digest in one pass over the reply: each piece is hashed and kept as
// it arrives, and the transfer stops as soon as a check fails.
std::expected<Body, ErrorCode> download(const platform::Url& url, std::string_view digest, const UpdateSeams& seams) {
  const UpdateSizeBounds& bounds = seams.bounds;
  auto client = platform::HttpsClient::create(seams.client);
  if (!client) return std::unexpected(client_build_error(client.error()));

  platform::HttpRequest request;
  request.method = platform::HttpMethod::get;
  request.url = url.href;
  request.headers.push_back({"Accept", "application/octet-stream"});

  std::optional<ErrorCode> refused;
  Body body;
  platform::Sha256 hash;
  const auto ended = client->send_streaming(
      request,
      [&](int status, std::optional<std::uint64_t> announced_length) {
        // A status outside 200 to 299, or an announced length outside the bounds, refuses the
        // reply; returning false stops the transfer.
        if (status < 200 || status > 299) {
          refused = ErrorCode::update_download_failed;
        } else if (announced_length && !bounds.contains(*announced_length)) {
          refused = ErrorCode::update_size_invalid;
        }
        return !refused;
      },
      [&](std::span<const char> data) {
        // A reply that announced no length could otherwise fill memory until the time limit.
        if (data.size() > bounds.max - body.size()) {
          // body.size() never exceeds bounds.max here, so the subtraction cannot wrap: with a 200
          // MiB max and 199 MiB held, a 2 MiB piece is refused before it is hashed or kept.
          refused = ErrorCode::update_size_invalid;
          return false;
        }
        hash.update(data);
        body.append(data);
        return true;
      });
  // A refusal answers with its own code, whatever the transfer's end reports.
  if (refused) return std::unexpected(*refused);
  if (!ended || *ended != platform::StreamEnd::completed) return std::unexpected(ErrorCode::update_download_failed);
  // The received size is checked again because a reply may announce no length: 50,000 bytes under
  // the default minimum of 100,000 gives UPDATE_SIZE_INVALID.
  if (!bounds.contains(body.size())) return std::unexpected(ErrorCode::update_size_invalid);
  if (hash.finish_hex() != digest) return std::unexpected(ErrorCode::update_hash_mismatch);
  return body;
}

// The path as text; each ill-formed UTF-8 part becomes U+FFFD.
std::string path_text(const std::filesystem::path& path) { return platform::utf8::make_valid(path.native()); }

}  // namespace

// With process id 4321 the name is "Pelmora-Update-1.0.0-4321.exe".
std::string installer_file_name(std::uint32_t process_id) {
  return "Pelmora-Update-1.0.0-" + std::to_string(process_id) + ".exe";
}

ErrorCode client_build_error(const platform::HttpError& /*error*/) { return ErrorCode::update_client_failed; }
ErrorCode write_error(const std::error_code& /*error*/) { return ErrorCode::update_write_failed; }
ErrorCode current_exe_error(const platform::ProcessError& /*error*/) { return ErrorCode::current_exe_failed; }
ErrorCode launch_error(const platform::ProcessError& /*error*/) { return ErrorCode::update_launch_failed; }

std::expected<bool, ErrorCode> pelmora_install_windows_update(const shell::AppHandle& app, std::string_view url,
                                                              std::string_view sha256) {
  return pelmora_install_windows_update(app, url, sha256, UpdateSeams{});
}

std::expected<bool, ErrorCode> pelmora_install_windows_update(const shell::AppHandle& app, std::string_view url,
                                                              std::string_view sha256, const UpdateSeams& seams) {
  const auto digest = expected_digest(sha256);
  // The digest is checked before the address, so input that is wrong in both answers
  // INVALID_UPDATE_HASH.
  if (!digest) return std::unexpected(ErrorCode::invalid_update_hash);
  const auto address = platform::parse_url(platform::trim_text(url));
  if (!address) return std::unexpected(ErrorCode::invalid_update_url);
  if (!is_allowed_download(*address)) return std::unexpected(ErrorCode::update_url_not_allowed);

  // Start-up always registers one; without it nothing could be launched, so nothing is downloaded.
  const auto updater = app.state<Updater>();
  if (!updater) return std::unexpected(ErrorCode::update_launch_failed);
  // A program that is ending for an installer already started has nothing more to do.
  if (updater->lock().launched()) return std::unexpected(ErrorCode::update_launch_failed);
  auto body = download(*address, *digest, seams);
  if (!body) return std::unexpected(body.error());

  // This guard stays held until the return, across writing and starting, so two calls that both
  // finished downloading cannot both write and launch.
  auto guard = updater->lock();
  if (guard.launched()) return std::unexpected(ErrorCode::update_launch_failed);
  const auto pieces = body->pieces();
  const auto installer = platform::replace_with_private_executable(
      seams.temporary_folder(), installer_file_name(platform::current_process_id()), pieces);
  if (!installer) return std::unexpected(write_error(installer.error()));
  const auto program = seams.current_executable();
  if (!program) return std::unexpected(current_exe_error(program.error()));

  const platform::CommandLine command = platform::install_command_line(path_text(*installer), path_text(*program));
  if (const auto started = seams.start_process(command.program, command.arguments); !started) {
    return std::unexpected(launch_error(started.error()));
  }
  // Set only after a successful start; a failed write or start leaves the flag clear, so a later
  // call may try again.
  guard.mark_launched();
  app.exit(0);
  return true;
}

}  // namespace pelmora::services
