#include "src/launcher/error_cases.h"

#include "platform/base/utf8.h"

namespace vq::launcher {
namespace {

std::string exited_body(std::string_view status_text) {
  return "The Orvanta exited (" + std::string(status_text) +
         "). Quit and open the app again to restart it.";
}

}  // namespace

ErrorPageRecord node_not_found_page() {
  return {"Node.js was not found",
          "Quillmoor runs on Node.js 20 or newer. Install it, then open Quillmoor again.",
          ErrorLink{"Download Node.js", std::string(kNodeDownloadUrl)}, ""};
}

ErrorPageRecord program_missing_page(std::string_view program_path) {
  return {"The Orvanta file is missing from this app",
          "Expected it at " + utf8::to_text_lossy(program_path) + ". Reinstall Quillmoor.",
          std::nullopt, ""};
}

ErrorPageRecord could_not_start_page(std::string_view status_text, std::string log_text) {
  return {"Quillmoor could not start", exited_body(status_text), std::nullopt, std::move(log_text)};
}

ErrorPageRecord stopped_page(std::string_view status_text, std::string log_text) {
  return {"Quillmoor stopped", exited_body(status_text), std::nullopt, std::move(log_text)};
}

ErrorPageRecord already_running_page() {
  return {"Quillmoor is already running",
          "Another Quillmoor (in a terminal or another app) holds this computer's agents. Stop it "
          "(Ctrl+C in its terminal), then open this app again.",
          std::nullopt, ""};
}

ErrorPageRecord kept_handing_over_page() {
  return {"Quillmoor could not be opened",
          "The Orvanta kept handing over without a link to open. Quit and open the app again.",
          std::nullopt, ""};
}

}  // namespace vq::launcher
