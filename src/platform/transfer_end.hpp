#pragma once
// How one HTTPS transfer ends. The client's own callbacks halt a transfer for one reason at most,
// since a halt ends it at once; the end is then judged once, in this precedence: the halt's
// reason, then the transfer library's own failure, then a body it could not count, else completed.
namespace pelmora::platform {

// Why the client's callbacks ended a transfer.
enum class Halt {
  none,
  stopped,           // a sink asked to stop
  malformed_length,  // a Content-Length that is not one decimal number
  redirect_refused,  // a redirect out of the request's scope
  resend_refused,    // the connection ended before a reply, and the request is not sent again
};

enum class TransferEnd {
  completed,         // the whole reply was read
  stopped,           // a sink asked to stop: not an error
  malformed_length,  // the reply's framing cannot be trusted
  redirect_refused,
  resend_refused,
  library_failure,  // what the library's own error code names
  body_short,       // a body announced beyond what the library can count, read to the close instead
};

struct TransferFacts {
  Halt halt = Halt::none;
  bool library_failed = false;
  bool body_beyond_counting = false;
};

TransferEnd judge_transfer(const TransferFacts& facts);

}  // namespace pelmora::platform
