#pragma once
// The application asset scheme's request handling, without any native code:
// from a request path to the response (fallback keys, content type, and for
// pages the content security policy with fresh nonces). Backends adapt the
// result to their engine's response type.
//
// Thread-safe: nothing here keeps state; the provider is read-only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/shell/app_context.h"
#include "platform/shell/asset_provider.h"
#include "platform/shell/backend.h"
#include "platform/url/url.h"

namespace vq::shell::detail {

// Eight random bytes read as one unsigned 64-bit number; none when the source
// fails.
using RandomSource = std::function<std::optional<uint64_t>()>;

// The system's random source (getrandom).
std::optional<uint64_t> system_random_u64();

// The message for a failed random source; the caller treats it as fatal.
inline constexpr std::string_view kRandomFailure = "failed to get random bytes";

// Serves one request. `request_path` is the URL's path, still percent-encoded.
// The only error is a failure of `random` while making a nonce.
Result<AssetResponse> serve_asset(const AssetProvider& assets, const SecurityPolicy& policy,
                                  std::string_view request_path, const RandomSource& random);

// The content type for an asset key, by its extension.
std::string_view content_type_for(std::string_view key);

// Request paths are decoded as URLs decode them.
using url::percent_decode;

// A page's policy: `policy_text` with the nonces and hashes added. Exposed
// for tests; serve_asset uses it for every ".html" response.
struct PagePolicy {
  std::string header_value;
  std::vector<uint8_t> body;  // the page with every placeholder replaced
};
Result<PagePolicy> apply_page_policy(const SecurityPolicy& policy,
                                     const std::vector<CspSourceHash>& hashes,
                                     std::vector<uint8_t> page, const RandomSource& random);

}  // namespace vq::shell::detail
