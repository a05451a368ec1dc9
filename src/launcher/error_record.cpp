#include "src/launcher/error_record.h"

namespace vq::launcher {

std::string json_quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  // Byte by byte: every byte of a multi-byte UTF-8 sequence is 0x80 or
  // above and is copied as it is.
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      default:
        if (byte < 0x20) {
          quoted += "\\u00";
          quoted += kHex[byte >> 4];
          quoted += kHex[byte & 0xF];
        } else {
          quoted += c;
        }
    }
  }
  quoted += '"';
  return quoted;
}

std::string error_page_json(const ErrorPageRecord& record) {
  std::string json = "{\"title\":" + json_quote(record.title);
  json += ",\"body\":" + json_quote(record.body);
  if (record.link) {
    json += ",\"link\":{\"label\":" + json_quote(record.link->label);
    json += ",\"url\":" + json_quote(record.link->url) + "}";
  }
  if (!record.log.empty()) json += ",\"log\":" + json_quote(record.log);
  json += '}';
  return json;
}

std::string percent_encode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(bytes.size() * 3);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0xF];
    }
  }
  return encoded;
}

std::string error_page_fragment(const ErrorPageRecord& record) {
  return "error=" + percent_encode(error_page_json(record));
}

}  // namespace vq::launcher
