#pragma once
// The error page's record and its wire form: one line of JSON, percent-
// encoded into the loading page's URL fragment "error=". The loading page
// reads it back (dist/loading.js). Pure functions, any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vq::launcher {

// The web engine refuses a page address longer than about 2 MB, and a page
// that is refused leaves the window on whatever it showed. The fragment of
// the error page stays within this size, well below that.
inline constexpr std::size_t kMaxErrorFragmentBytes = 1u << 20;

// Marks a line of which a part is left out (here and in the standard-error
// tail).
inline constexpr std::string_view kCutMark = "\xE2\x80\xA6";  // U+2026, "…"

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

// The size that text takes in the fragment as one JSON string's contents
// (json_quote without its quotation marks, then percent_encode): from 1 byte
// for a letter up to 8 for a control character ("%5Cu001b").
std::size_t encoded_size(std::string_view text);

// log (lines joined by line feeds) cut so that its encoded_size is at most
// budget: the newest lines are kept whole while they fit; of the line before
// them as much of its end as fits, after "…"; older lines are dropped. A log
// that fits is given back unchanged. Never splits a UTF-8 character.
std::string fit_log(std::string_view log, std::size_t budget);

// "error=" and the percent-encoded JSON of record, at most
// kMaxErrorFragmentBytes long as long as the other texts leave room: the log
// is cut to what they leave (fit_log).
std::string error_page_fragment(const ErrorPageRecord& record);

}  // namespace vq::launcher
