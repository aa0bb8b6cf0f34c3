/*
 * Maps the facts of one transfer to a single end: a halt reason wins over a library failure, which
 * wins over an uncountable body.
 */
#include "platform/transfer_end.hpp"

namespace pelmora::platform {

TransferEnd judge_transfer(const TransferFacts& facts) {
  switch (facts.halt) {
    case Halt::stopped: return TransferEnd::stopped;
    case Halt::malformed_length: return TransferEnd::malformed_length;
    case Halt::redirect_refused: return TransferEnd::redirect_refused;
    case Halt::resend_refused: return TransferEnd::resend_refused;
    case Halt::none: break;
  }
  if (facts.library_failed) return TransferEnd::library_failure;
  if (facts.body_beyond_counting) return TransferEnd::body_short;
  return TransferEnd::completed;
}

}  // namespace pelmora::platform
