// Reads one ~10 MB poll reply again and again and prints MB/s (median of the runs) for
// parse_poll_response, a DOM parse with nlohmann::json and, when present, simdjson.
#include "services/poll_response.hpp"

#include <nlohmann/json.hpp>
#if PELMORA_BENCH_SIMDJSON
#include <simdjson.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A 64-bit xorshift generator with shifts 13, 7 and 17 and a fixed starting state, so every run
// builds the same reply byte for byte.
struct Random {
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  std::uint32_t next(std::uint32_t bound) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // Reduces to the range [0, bound) by remainder, so bound must not be zero. For example, bound
    // 4 gives 0 to 3.
    return static_cast<std::uint32_t>(state % bound);
  }
};

// Pieces of text as they stand between quotes: Arabic, emoji, escapes and plain ASCII.
constexpr std::string_view kPieces[] = {
    "\xD8\xB1\xD8\xB3\xD8\xA7\xD9\x84\xD8\xA9 \xD8\xAC\xD8\xAF\xD9\x8A\xD8\xAF\xD8\xA9 ",
    "\xD9\x85\xD9\x86 \xD8\xB5\xD8\xAF\xD9\x8A\xD9\x82\xD9\x83 ",
    "\xF0\x9F\x8E\x89 ",
    "\xF0\x9F\x98\x80\xF0\x9F\x91\x8D ",
    "\\n",
    "\\\"quoted\\\" ",
    "\\u0627\\u0644 ",
    "\\uD83D\\uDE00 ",
    "new comment on your post ",
    "https:\\/\\/pelmora.example\\/p\\/123 ",
    "score 42 ",
};

// Joins `pieces` randomly chosen fragments. The fragments are already in their escaped form, so
// the result can stand between quotes unchanged.
std::string text(Random& random, std::uint32_t pieces) {
  std::string out;
  for (std::uint32_t i = 0; i < pieces; ++i) out += kPieces[random.next(std::size(kPieces))];
  return out;
}

// A random JSON value that no reader needs. At depth 0 or below only cases 0 to 3, all scalars,
// can be drawn, which ends the recursion. Each array or object level holds 1 to 4 members at depth
// - 1.
std::string skipped_value(Random& random, int depth) {
  switch (depth <= 0 ? random.next(4) : random.next(6)) {
    // A number with a fraction and an exponent, for example "123.25e-3".
    case 0: return std::to_string(random.next(1000000)) + ".25e-3";
    case 1: return "\"" + text(random, 2) + "\"";
    case 2: return random.next(2) ? "true" : "null";
    case 3: return "-" + std::to_string(random.next(100000));
    case 4: {
      std::string out = "[";
      for (std::uint32_t i = 0, n = 1 + random.next(4); i < n; ++i) {
        if (i > 0) out += ',';
        out += skipped_value(random, depth - 1);
      }
      return out + "]";
    }
    default: {
      std::string out = "{";
      for (std::uint32_t i = 0, n = 1 + random.next(4); i < n; ++i) {
        if (i > 0) out += ',';
        out += "\"k" + std::to_string(i) + "\":" + skipped_value(random, depth - 1);
      }
      return out + "}";
    }
  }
}

// Builds a reply of at least target_size bytes: a random "meta" value, the "notifications" array
// and a random "tail". About one entry in four is a [title, body] pair and the rest are objects
// with id, title, extra and body. `notifications` receives the entry count, which every reader
// must match.
std::string make_reply(std::size_t target_size, std::size_t& notifications) {
  Random random;
  std::string reply = "{\"meta\":" + skipped_value(random, 6) + ",\"notifications\":[";
  notifications = 0;
  // Size is checked before each entry, so the reply passes the target by up to one entry, plus the
  // tail.
  while (reply.size() < target_size) {
    if (notifications > 0) reply += ',';
    if (random.next(4) == 0) {
      reply += "[\"" + text(random, 1 + random.next(3)) + "\",\"" + text(random, 2 + random.next(10)) + "\"]";
    } else {
      reply += "{\"id\":" + std::to_string(notifications) + ",\"title\":\"" + text(random, 1 + random.next(3)) +
               "\",\"extra\":" + skipped_value(random, 4) + ",\"body\":\"" + text(random, 2 + random.next(10)) + "\"}";
    }
    ++notifications;
    // After the 50th entry an object is added whose title and body follow a deep skipped member,
    // in reverse order. It counts as an entry, making 51, so the next such object follows the
    // count reaching 100.
    if (notifications % 50 == 0) {
      reply += ",{\"skip\":" + skipped_value(random, 10) + ",\"body\":\"y\",\"title\":\"x\"}";
      ++notifications;
    }
  }
  reply += "],\"tail\":" + skipped_value(random, 8) + "}";
  return reply;
}

// One contender. `read` parses the shared reply, and `seconds` gains one time per measured round.
struct Reader {
  const char* name;
  std::function<std::size_t()> read;  // gives the number of notifications
  std::vector<double> seconds = {};
};

// Rounds take every reader in turn, so drift of the machine's speed falls on all alike.
void measure(std::vector<Reader>& readers, int rounds, std::size_t expected) {
  // Round -1 is timed and its count is checked, but its time is not kept.
  for (int round = -1; round < rounds; ++round) {  // round -1 warms caches and allocator
    for (auto& reader : readers) {
      const auto start = std::chrono::steady_clock::now();
      const std::size_t seen = reader.read();
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // A wrong count ends the program with status 1, so a reader that drops or misreads entries
      // never posts a speed.
      if (seen != expected) {
        std::fprintf(stderr, "%s read %zu notifications, expected %zu\n", reader.name, seen, expected);
        std::exit(1);
      }
      if (round >= 0) reader.seconds.push_back(elapsed);
    }
  }
}

// Sorts a copy and takes index size / 2: the middle of an odd count (11 rounds give index 5) and
// the upper middle of an even one. Rounds are at least 1, so the vector is never empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // No argument gives 11 rounds. An argument of zero or one that atoi can't read yields 0, which
  // std::max raises to 1.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
  // "ours" as a second argument measures parse_poll_response alone, for profiling.
  const bool ours_only = argc > 2 && std::string_view(argv[2]) == "ours";
  std::size_t expected = 0;
  // 10u << 20 is 10,485,760 bytes, the target size before the overshoot of make_reply.
  const std::string reply = make_reply(10u << 20, expected);
  // Megabytes here are decimal: bytes divided by 1e6.
  const double megabytes = static_cast<double>(reply.size()) / 1e6;
  std::printf("reply: %.2f MB, %zu notifications, median of %d rounds\n", megabytes, expected, rounds);

  std::vector<Reader> readers;
  // Pushed first, so readers.front() in the report is always parse_poll_response.
  readers.push_back({"parse_poll_response", [&] {
                       const auto result = pelmora::services::parse_poll_response(reply);
                       if (!result) {
                         std::fprintf(stderr, "rejected: %s\n", result.error().description.c_str());
                         std::exit(1);
                       }
                       return result->notifications.size();
                     }});
  if (!ours_only) {
    readers.push_back({"nlohmann::json::parse (DOM)", [&] {
                         const auto document = nlohmann::json::parse(reply);
                         return document["notifications"].size();
                       }});
  }
#if PELMORA_BENCH_SIMDJSON
  // simdjson needs padded input. The copy is made once, outside any timed read.
  const simdjson::padded_string padded(reply);
  simdjson::dom::parser dom_parser;
  simdjson::ondemand::parser ondemand_parser;
  if (!ours_only) {
    readers.push_back({"simdjson dom::parser (DOM)", [&]() -> std::size_t {
                         simdjson::dom::element document;
                         // A parse error returns 0, which measure then reports as a count
                         // mismatch.
                         if (dom_parser.parse(padded).get(document) != simdjson::SUCCESS) return 0;
                         return simdjson::dom::array(document["notifications"]).size();
                       }});
    // Takes the texts out as parse_poll_response does; skipped members are only passed over.
    readers.push_back({"simdjson ondemand (texts taken out)", [&] {
                         // Builds a list of the same notification type, so this reader's work
                         // includes filling each title and body.
                         std::vector<pelmora::services::PollNotification> notifications;
                         auto document = ondemand_parser.iterate(padded);
                         for (auto element : document["notifications"].get_array()) {
                           pelmora::services::PollNotification notification;
                           // A two-element array holds the title first and the body second.
                           if (element.type() == simdjson::ondemand::json_type::array) {
                             auto pair = element.get_array().begin();
                             notification.title = std::string_view(*pair);
                             ++pair;
                             notification.body = std::string_view(*pair);
                           } else {
                             // Members other than "title" and "body" are passed over without being
                             // read.
                             for (auto field : element.get_object()) {
                               const std::string_view key = field.unescaped_key();
                               if (key == "title") {
                                 notification.title = std::string_view(field.value());
                               } else if (key == "body") {
                                 notification.body = std::string_view(field.value());
                               }
                             }
                           }
                           notifications.push_back(std::move(notification));
                         }
                         return notifications.size();
                       }});
  }
#endif
  measure(readers, rounds, expected);
  const double ours = median(readers.front().seconds);
  for (const auto& reader : readers) {
    const double seconds = median(reader.seconds);
    std::printf("%-36s %8.1f MB/s", reader.name, megabytes / seconds);
    // A ratio above 1 means parse_poll_response took less time. For example, 0.02 s against 0.01 s
    // prints 2.00x.
    if (&reader != &readers.front()) std::printf("   parse_poll_response is %.2fx as fast", seconds / ours);
    std::printf("\n");
  }
  return 0;
}
