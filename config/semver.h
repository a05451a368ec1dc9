#pragma once
// Semantic Versioning 2.0.0 texts ("1.2.3-rc.1+build.5") to and from
// shell::SemanticVersion. Pure functions; callable from any thread.

#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/shell/app_context.h"

namespace vq::config {

// Parses the whole text as one version: no leading "v", no surrounding white
// space. Refused: a missing part, a leading zero in a numeric part or in a
// numeric pre-release identifier, a number above 2^64-1, an empty
// identifier, a character outside [0-9A-Za-z-] in an identifier.
Result<shell::SemanticVersion> parse_semantic_version(std::string_view text);

// "major.minor.patch", then "-" and the pre-release and "+" and the build
// metadata when they are not empty.
std::string format_semantic_version(const shell::SemanticVersion& version);

}  // namespace vq::config
