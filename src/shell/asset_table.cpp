/*
 * Reads compiled-in local-origin files by decompressing their Brotli streams on each request;
 * nothing is cached.
 */
#include "shell/asset_table.hpp"

#include <brotli/decode.h>

#include <array>
#include <cstddef>
#include <memory>

namespace pelmora::shell {
namespace {

constexpr std::size_t kPieceSize = 4096;

}  // namespace

// Feeds the whole input at once and drains the output through a 4,096-byte buffer. Each round
// appends what the decoder wrote; success returns the lot, and a full buffer loops again. Because
// all the input is given up front, a request for more input means the stream was cut short.
std::optional<std::vector<std::uint8_t>> decompress_asset(std::span<const std::uint8_t> stored) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::vector<std::uint8_t> output;
  output.reserve(stored.size());
  const std::uint8_t* next_in = stored.data();
  std::size_t available_in = stored.size();
  std::array<std::uint8_t, kPieceSize> piece;
  for (;;) {
    std::uint8_t* next_out = piece.data();
    std::size_t available_out = piece.size();
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    output.insert(output.end(), piece.data(), next_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return output;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // An error, or input that ended before the stream did.
    return std::nullopt;
  }
}

// A linear scan for an exact path; the first matching entry wins, and it is decompressed anew on
// every call.
std::optional<std::vector<std::uint8_t>> AssetTable::read(std::string_view path) const {
  for (const AssetEntry& entry : asset_entries_) {
    if (entry.path == path) return decompress_asset(entry.stored);
  }
  return std::nullopt;
}

std::span<const std::string_view> AssetTable::policy_hashes(std::string_view) const { return {}; }

}  // namespace pelmora::shell
