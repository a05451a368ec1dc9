#include "src/launcher/error_record.h"

#include <vector>

namespace vq::launcher {
namespace {

bool is_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// What one byte of a JSON string's text becomes in the fragment.
std::size_t encoded_size_of(unsigned char byte) {
  switch (byte) {
    case '"':
    case '\\':
      return 6;  // %5C%22, %5C%5C
    case '\n':
    case '\r':
    case '\t':
      return 4;  // %5Cn
    default:
      if (byte < 0x20) return 8;  // %5Cu001b
      return is_unreserved(static_cast<char>(byte)) ? 1 : 3;
  }
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::size_t encoded_size(std::string_view text) {
  std::size_t size = 0;
  for (const char c : text) size += encoded_size_of(static_cast<unsigned char>(c));
  return size;
}

std::string fit_log(std::string_view log, std::size_t budget) {
  if (encoded_size(log) <= budget) return std::string(log);
  const std::size_t separator = encoded_size("\n");
  // Newest first: the kept pieces, and what they take.
  std::vector<std::string_view> kept;
  std::string cut_line;
  std::size_t used = 0;
  std::string_view rest = log;
  for (;;) {
    const auto feed = rest.rfind('\n');
    const std::string_view line = feed == std::string_view::npos ? rest : rest.substr(feed + 1);
    const std::size_t joint = kept.empty() ? 0 : separator;
    const std::size_t cost = encoded_size(line) + joint;
    if (used + cost <= budget) {
      kept.push_back(line);
      used += cost;
      if (feed == std::string_view::npos) break;
      rest = rest.substr(0, feed);
      continue;
    }
    // The line does not fit whole: its end, after the mark, as far as the
    // budget goes.
    const std::size_t fixed = joint + encoded_size(kCutMark);
    if (used + fixed < budget) {
      std::size_t room = budget - used - fixed;
      std::size_t start = line.size();
      while (start > 0 && encoded_size_of(static_cast<unsigned char>(line[start - 1])) <= room) {
        room -= encoded_size_of(static_cast<unsigned char>(line[start - 1]));
        --start;
      }
      while (start < line.size() && is_continuation(line[start])) ++start;
      cut_line = std::string(kCutMark) + std::string(line.substr(start));
    }
    break;
  }
  std::string fitted = cut_line;
  for (auto piece = kept.rbegin(); piece != kept.rend(); ++piece) {
    if (!cut_line.empty() || piece != kept.rbegin()) fitted += '\n';
    fitted.append(*piece);
  }
  return fitted;
}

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
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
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
  static constexpr std::string_view kPrefix = "error=";
  ErrorPageRecord shown{record.title, record.body, record.link, {}};
  if (!record.log.empty()) {
    // What the record takes without its log, and the log's key and quotes.
    const std::size_t others = kPrefix.size() + percent_encode(error_page_json(shown)).size() +
                               percent_encode(",\"log\":\"\"").size();
    shown.log =
        fit_log(record.log, others < kMaxErrorFragmentBytes ? kMaxErrorFragmentBytes - others : 0);
  }
  return std::string(kPrefix) + percent_encode(error_page_json(shown));
}

}  // namespace vq::launcher
