#pragma once
// The product's identity texts, for code that needs them before (or
// without) the application context.

#include <string_view>

namespace vq::config {

inline constexpr std::string_view kProductName = "Velmora Quillmoor";
inline constexpr std::string_view kVersionText = "0.1.0";
// Reverse-domain identifier: names the single-instance socket and the
// configuration folder, so it must never change once released.
inline constexpr std::string_view kApplicationIdentifier = "com.velmora.quillmoor";
inline constexpr std::string_view kDescription = "Velmora Quillmoor for macOS, Windows and Linux";
inline constexpr std::string_view kPackageName = "velmora-quillmoor";
// The page folder the asset table is made from, relative to the folder of
// the configuration.
inline constexpr std::string_view kFrontendDist = "../dist";
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'; "
    "img-src 'self' data:";

}  // namespace vq::config
