#pragma once
// The embedded files and their content-security-policy hashes, fixed at
// build time. The compiled-in table comes from assemble_asset_table(); its
// data is generated from dist/ by tools/asset_packer.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/shell/asset_provider.h"

namespace vq {

// One embedded file: its asset key ("/index.html") and its stored bytes, a
// Brotli stream of the file.
struct AssetEntry {
  std::string_view key;
  std::span<const uint8_t> stored;
};

// A CspSourceHash as constant data.
struct AssetCspHash {
  shell::CspSourceHash::Kind kind;
  std::string_view source;  // "'sha256-...'"
};

// A page's own hashes, on top of the global ones.
struct AssetPageHashes {
  std::string_view key;
  std::span<const AssetCspHash> hashes;
};

// Read-only; every operation may be called from any thread. The table refers
// to the data it is built from and never copies or frees it: that data must
// outlive the table (the compiled-in data lives for the whole program).
class AssetTable final : public shell::AssetProvider {
 public:
  // Keys are compared as exact byte strings; for a key listed twice the
  // first entry counts. list_assets keeps the order of `entries`.
  AssetTable(std::span<const AssetEntry> entries, std::span<const AssetCspHash> global_hashes,
             std::span<const AssetPageHashes> page_hashes);

  // Nothing to prepare: the table is constant data.
  void prepare_assets(const shell::AppHandle& app) override;
  // The decoded file, or none for an unknown key or stored bytes that are
  // not one valid Brotli stream.
  std::optional<std::vector<uint8_t>> fetch_asset(std::string_view key) const override;
  std::vector<std::pair<std::string_view, std::span<const uint8_t>>> list_assets() const override;
  // The global hashes, then the page's own (none for an unlisted key).
  std::vector<shell::CspSourceHash> page_csp_hashes(std::string_view key) const override;

 private:
  std::span<const AssetEntry> entries_;
  std::span<const AssetCspHash> global_hashes_;
  std::span<const AssetPageHashes> page_hashes_;
  // Positions in entries_ / page_hashes_, ordered by key, for binary search.
  std::vector<size_t> entries_by_key_;
  std::vector<size_t> pages_by_key_;
};

// The table generated from dist/ at build time.
AssetTable assemble_asset_table();

}  // namespace vq
