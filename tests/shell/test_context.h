/*
 * Builds an AppContext for shell tests with fixed config and identity and, unless a provider is
 * passed, a MapAssets holding one index page. MapAssets answers fetch_asset and list_assets from
 * its files map, counts prepare_assets calls and runs on_prepare when it is set, and gives each
 * page the global hashes followed by its own. window_spec pairs a label with content, by default
 * the index asset.
 */
#pragma once
// A hand-built AppContext for window-shell tests: a small in-memory asset
// provider and the policy the program ships; and the windows they open.

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell/app_context.h"
#include "platform/shell/asset_provider.h"
#include "platform/shell/shell.h"

namespace vq::shell::testing {

class MapAssets final : public AssetProvider {
 public:
  std::map<std::string, std::string> files;  // key ("/index.html") -> plain bytes
  std::vector<CspSourceHash> global_hashes;
  std::map<std::string, std::vector<CspSourceHash>> page_hashes;
  std::atomic<int> prepared{0};
  std::function<void()> on_prepare;

  void prepare_assets(const AppHandle&) override {
    ++prepared;
    if (on_prepare) on_prepare();
  }
  std::optional<std::vector<uint8_t>> fetch_asset(std::string_view key) const override {
    auto it = files.find(std::string(key));
    if (it == files.end()) return std::nullopt;
    // Copies the bytes on each call; an unknown key gives none.
    return std::vector<uint8_t>(it->second.begin(), it->second.end());
  }
  std::vector<std::pair<std::string_view, std::span<const uint8_t>>> list_assets() const override {
    std::vector<std::pair<std::string_view, std::span<const uint8_t>>> out;
    for (const auto& [key, bytes] : files) {
      // The spans point into the strings held in files, so the list holds only while files is
      // unchanged and the object lives.
      out.emplace_back(key, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                     bytes.size()));
    }
    return out;
  }
  std::vector<CspSourceHash> page_csp_hashes(std::string_view key) const override {
    // A key with no entry in page_hashes gets just the global hashes.
    std::vector<CspSourceHash> out = global_hashes;
    auto it = page_hashes.find(std::string(key));
    if (it != page_hashes.end()) out.insert(out.end(), it->second.begin(), it->second.end());
    return out;
  }
};

inline constexpr const char* kShippedPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'; img-src 'self' data:";

inline AppContext make_context(std::unique_ptr<AssetProvider> assets = nullptr) {
  AppContext context;
  context.config.product_name = "Velmora Quillmoor";
  context.config.version = "0.1.0";
  context.config.identifier = "org.example.quillmoor-test";
  context.config.security.content_security_policy = kShippedPolicy;
  context.identity.product_name = "Velmora Quillmoor";
  // The identity repeats the config's product name and version.
  context.identity.version = SemanticVersion{0, 1, 0, {}, {}};
  context.identity.package_name = "velmora-quillmoor";
  // A provider passed in is used as it is and gets no index page added.
  if (!assets) {
    auto map = std::make_unique<MapAssets>();
    map->files["/index.html"] = "<!doctype html><title>t</title>";
    assets = std::move(map);
  }
  context.assets = std::move(assets);
  return context;
}

// A window of the application under test; by default one showing its
// index page.
inline WindowSpec window_spec(std::string label,
                              WindowContent content = WindowContent::app_asset("index.html")) {
  WindowSpec spec;
  spec.label = std::move(label);
  spec.content = std::move(content);
  spec.title = "Velmora Quillmoor";
  return spec;
}

}  // namespace vq::shell::testing
