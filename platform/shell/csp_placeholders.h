#pragma once
// Nonce placeholders that pages served on the application asset scheme may
// carry in their nonce attributes. The window shell replaces each occurrence
// with a fresh nonce per response and lists it in the policy header.

#include <string_view>

namespace vq::shell {

inline constexpr std::string_view kStyleNoncePlaceholder = "__VQ_STYLE_NONCE__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__VQ_SCRIPT_NONCE__";

}  // namespace vq::shell
