#pragma once
// How the window shell reads the application's embedded files. The program
// supplies an implementation (its compiled-in asset table); the window shell
// serves it under the application asset scheme.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vq::shell {

class AppHandle;

// One hash source of a page's content security policy.
struct CspSourceHash {
  enum class Kind { Script, Style };
  Kind kind;
  // "'sha256-<standard Base64 with padding>'", 53 characters.
  std::string source;

  friend bool operator==(const CspSourceHash&, const CspSourceHash&) = default;
};

// All operations are callable from any thread; the table behind it is
// immutable.
class AssetProvider {
 public:
  virtual ~AssetProvider() = default;

  // Called once on the main thread when the event loop is ready, before the
  // setup step.
  virtual void prepare_assets(const AppHandle& app) = 0;
  // The decompressed bytes of the asset with this exact key ("/index.html"),
  // or none when the key is unknown or its stored bytes do not decode.
  virtual std::optional<std::vector<uint8_t>> fetch_asset(std::string_view key) const = 0;
  // Every key with its stored (compressed) bytes, in the table's own order.
  virtual std::vector<std::pair<std::string_view, std::span<const uint8_t>>> list_assets()
      const = 0;
  // The global hashes, then the page's own (nothing more for unlisted keys).
  virtual std::vector<CspSourceHash> page_csp_hashes(std::string_view key) const = 0;
};

}  // namespace vq::shell
