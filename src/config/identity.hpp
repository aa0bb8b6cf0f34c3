#pragma once
// This program's name, version, identifier and window label.

namespace pelmora::config {

inline constexpr char kProductName[] = "بلمورا";
inline constexpr char kVersion[] = "1.0.3";
inline constexpr char kIdentifier[] = "com.lumtaro84.pelmora";
inline constexpr char kMainWindowLabel[] = "main";

}  // namespace pelmora::config
