#pragma once
// What the web-process extension and the UI process say to each other. Header-only: the extension
// is a separate module and links none of the program's libraries.

namespace pelmora::shell::gtk::bridge {

// Initialisation data of the extension: the page scripts, "as". The first one evaluates to a function
// that receives the native entry; the others run as they are, in order.
inline constexpr char kInitialisationFormat[] = "as";

// One page call, web process -> UI process: (command name as a JSON string, arguments as JSON text,
// URL of the calling document), each as UTF-8 bytes so that nothing is cut at a U+0000.
inline constexpr char kInvokeMessage[] = "pelmora-invoke";
inline constexpr char kInvokeFormat[] = "(ayayay)";
// Its reply: (resolves?, value as JSON text).
inline constexpr char kReplyFormat[] = "(bs)";

// Folder of the extension module, beside the program.
inline constexpr char kExtensionFolder[] = "webext";

}  // namespace pelmora::shell::gtk::bridge
