// Build-time tool: packs the loading page's files into the C++ source of the
// compiled-in asset table (src/assets/asset_table.h).
//
//   asset_packer --dist <dir> --output <file.cpp> <name>...
//
// Each <name> is a path below <dir>; its asset key is "/" + <name>. Every
// file is stored as a Brotli stream (quality 11). Every ".js" file adds a
// global script hash ("'sha256-<Base64>'" of its plain bytes) and every
// ".html" file a page entry with an empty list of its own. Entries are
// written in key order, so the output does not depend on argument order.

#include <brotli/encode.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/base/unique_fd.h"
#include "platform/fs/atomic_file.h"

namespace vq::asset_packer {
namespace {

struct PackedFile {
  std::string key;
  size_t plain_size = 0;
  std::vector<uint8_t> stored;
  std::string script_hash;  // empty unless a script
  bool is_page = false;
};

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

Result<std::vector<uint8_t>> read_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Error::from_errno("open " + path, errno);
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::from_errno("read " + path, errno);
    if (n == 0) return bytes;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
}

Result<std::vector<uint8_t>> compress(const std::vector<uint8_t>& plain) {
  size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) return Error{"file too large to compress"};
  std::vector<uint8_t> stored(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             plain.size(), plain.data(), &size, stored.data())) {
    return Error{"Brotli compression failed"};
  }
  stored.resize(size);
  return stored;
}

// "'sha256-<standard Base64 with padding>'", 53 characters.
Result<std::string> sha256_source(const std::vector<uint8_t>& plain) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (!EVP_Digest(plain.data(), plain.size(), digest, &digest_size, EVP_sha256(), nullptr) ||
      digest_size != 32) {
    return Error{"SHA-256 failed"};
  }
  unsigned char base64[4 * ((32 + 2) / 3) + 1];
  const int length = EVP_EncodeBlock(base64, digest, static_cast<int>(digest_size));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(base64), length) + "'";
}

// A C++ string literal for any bytes; octal escapes cannot run into the
// following character the way hexadecimal ones can.
std::string quote(std::string_view bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                       std::string_view("/._-+='@ ").find(c) != std::string_view::npos;
    if (plain) {
      out += c;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\%03o", u);
      out += escaped;
    }
  }
  return out + "\"";
}

bool is_valid_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.back() == '/') return false;
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == name.size()) return true;
    start = end + 1;
  }
}

Result<PackedFile> pack(const std::string& dist, const std::string& name) {
  if (!is_valid_name(name)) return Error{"not a path below the folder: " + name};
  Result<std::vector<uint8_t>> plain = read_file(dist + "/" + name);
  if (!plain) return plain.take_error();
  PackedFile file;
  file.key = "/" + name;
  file.plain_size = plain->size();
  Result<std::vector<uint8_t>> stored = compress(*plain);
  if (!stored) return Error{name + ": " + stored.error().message};
  file.stored = std::move(stored).value();
  if (ends_with(name, ".js")) {
    Result<std::string> hash = sha256_source(*plain);
    if (!hash) return Error{name + ": " + hash.error().message};
    file.script_hash = std::move(hash).value();
  }
  file.is_page = ends_with(name, ".html");
  return file;
}

std::string generate(const std::vector<PackedFile>& files) {
  std::string out =
      "// Generated at build time by tools/asset_packer from dist/. Do not edit.\n"
      "#include \"src/assets/asset_table.h\"\n\n"
      "namespace vq {\nnamespace {\n\n";
  for (size_t i = 0; i < files.size(); ++i) {
    const PackedFile& file = files[i];
    out += "// " + file.key + ": " + std::to_string(file.plain_size) + " bytes, stored as " +
           std::to_string(file.stored.size()) + ".\n";
    out += "constexpr uint8_t kStored" + std::to_string(i) + "[] = {";
    for (size_t b = 0; b < file.stored.size(); ++b) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02x,", file.stored[b]);
      out += (b % 16 == 0) ? "\n    " : " ";
      out += hex;
    }
    out += "\n};\n\n";
  }

  out += "constexpr AssetEntry kEntries[] = {\n";
  for (size_t i = 0; i < files.size(); ++i) {
    out += "    {" + quote(files[i].key) + ", kStored" + std::to_string(i) + "},\n";
  }
  out += "};\n\n";

  std::string global_hashes, page_hashes;
  for (const PackedFile& file : files) {
    if (!file.script_hash.empty()) {
      global_hashes +=
          "    {shell::CspSourceHash::Kind::Script, " + quote(file.script_hash) + "},\n";
    }
    if (file.is_page) page_hashes += "    {" + quote(file.key) + ", {}},\n";
  }
  // An empty list becomes an empty span: C++ has no arrays of size zero.
  std::string global_arg = "{}", page_arg = "{}";
  if (!global_hashes.empty()) {
    out += "constexpr AssetCspHash kGlobalHashes[] = {\n" + global_hashes + "};\n\n";
    global_arg = "kGlobalHashes";
  }
  if (!page_hashes.empty()) {
    out += "constexpr AssetPageHashes kPageHashes[] = {\n" + page_hashes + "};\n\n";
    page_arg = "kPageHashes";
  }
  out += "}  // namespace\n\n";
  out += "AssetTable assemble_asset_table() {\n  return AssetTable(kEntries, " + global_arg + ", " +
         page_arg + ");\n}\n\n}  // namespace vq\n";
  return out;
}

int usage() {
  std::fputs("usage: asset_packer --dist <dir> --output <file.cpp> <name>...\n", stderr);
  return 2;
}

int run(int argc, char** argv) {
  std::string dist, output;
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--dist" || arg == "--output") && i + 1 < argc) {
      (arg == "--dist" ? dist : output) = argv[++i];
    } else if (arg.starts_with("--")) {
      return usage();
    } else {
      names.emplace_back(arg);
    }
  }
  if (dist.empty() || output.empty() || names.empty()) return usage();

  std::vector<PackedFile> files;
  for (const std::string& name : names) {
    Result<PackedFile> file = pack(dist, name);
    if (!file) {
      std::fprintf(stderr, "asset_packer: %s\n", file.error().message.c_str());
      return 1;
    }
    files.push_back(std::move(file).value());
  }
  std::sort(files.begin(), files.end(),
            [](const PackedFile& a, const PackedFile& b) { return a.key < b.key; });
  for (size_t i = 1; i < files.size(); ++i) {
    if (files[i].key == files[i - 1].key) {
      std::fprintf(stderr, "asset_packer: %s given twice\n", files[i].key.c_str());
      return 1;
    }
  }

  if (Result<void> written = fs::write_file_atomically(output, generate(files), 0644); !written) {
    std::fprintf(stderr, "asset_packer: %s\n", written.error().message.c_str());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace vq::asset_packer

int main(int argc, char** argv) { return vq::asset_packer::run(argc, argv); }
