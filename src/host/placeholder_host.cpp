// Keeps the library non-empty while its folder is being filled.
namespace pelmora { [[maybe_unused]] static int placeholder_host; }
