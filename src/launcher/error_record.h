#pragma once
// The error page's record and its wire form: one line of JSON, percent-
// encoded into the loading page's URL fragment "error=". The loading page
// reads it back (dist/loading.js). Pure functions, any thread.

#include <optional>
#include <string>
#include <string_view>

namespace vq::launcher {

struct ErrorLink {
  std::string label;
  std::string url;
};

// All texts UTF-8. A present link is written even when its texts are empty;
// an empty log is never written.
struct ErrorPageRecord {
  std::string title;
  std::string body;
  std::optional<ErrorLink> link;
  std::string log;
};

// The JSON string literal of text, quotation marks included: '"', '\' and
// the control characters below U+0020 escaped (\n, \r, \t, else \u00XX in
// lower-case hex); everything else, "/" and non-ASCII included, as it is.
std::string json_quote(std::string_view text);

// {"title":…,"body":…[,"link":{"label":…,"url":…}][,"log":…]} with no white
// space between tokens.
std::string error_page_json(const ErrorPageRecord& record);

// Every byte except ASCII letters, digits and "-", "_", ".", "~" as "%XX"
// (upper-case hex).
std::string percent_encode(std::string_view bytes);

// "error=" and the percent-encoded JSON of record.
std::string error_page_fragment(const ErrorPageRecord& record);

}  // namespace vq::launcher
