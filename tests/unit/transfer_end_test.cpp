/*
 * Checks the order in which judge_transfer weighs TransferFacts. Any halt names the end. Otherwise
 * a library failure does, otherwise a body beyond counting gives body_short, and with none of
 * these the transfer is completed.
 */
#include "platform/transfer_end.hpp"

#include <gtest/gtest.h>

namespace pelmora::platform {
namespace {

TEST(TransferEnd, TheHaltsReasonThenTheLibrarysFailureThenAnUncountableBody) {
  struct Case {
    TransferFacts facts;
    TransferEnd end;
  };
  // Value-initialised facts, the first row, carry no halt, no library failure and a countable
  // body, and must give completed.
  const Case cases[] = {
      {{}, TransferEnd::completed},
      {{.body_beyond_counting = true}, TransferEnd::body_short},
      {{.library_failed = true}, TransferEnd::library_failure},
      {{.library_failed = true, .body_beyond_counting = true}, TransferEnd::library_failure},
      // A halt makes the library fail too; the halt names the end.
      {{.halt = Halt::stopped, .library_failed = true, .body_beyond_counting = true}, TransferEnd::stopped},
      {{.halt = Halt::malformed_length, .library_failed = true}, TransferEnd::malformed_length},
      {{.halt = Halt::redirect_refused, .library_failed = true}, TransferEnd::redirect_refused},
      {{.halt = Halt::resend_refused, .library_failed = true}, TransferEnd::resend_refused},
      {{.halt = Halt::stopped}, TransferEnd::stopped},
  };
  for (const Case& c : cases) {
    // The message prints the halt as its underlying integer alongside both flags, so a failing row
    // can be found among the cases.
    EXPECT_EQ(judge_transfer(c.facts), c.end)
        << "halt " << static_cast<int>(c.facts.halt) << ", library failed " << c.facts.library_failed
        << ", beyond counting " << c.facts.body_beyond_counting;
  }
}

}  // namespace
}  // namespace pelmora::platform
