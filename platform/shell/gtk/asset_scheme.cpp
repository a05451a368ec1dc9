#include "platform/shell/gtk/asset_scheme.h"

#include <libsoup/soup.h>

#include <string>

#include "platform/shell/shell.h"
#include "platform/url/url.h"

namespace vq::shell::gtk {
namespace {

std::string own_origin() {
  return std::string(kAppAssetScheme) + "://" + std::string(kAppAssetHost);
}

// The origin a request names in its Origin header: none for navigations
// and plain loads, else the requesting page's.
enum class RequestOrigin { None, Own, Other };

void answer(WebKitURISchemeRequest* request, const AssetResponse& response, RequestOrigin origin) {
  // One copy into a GBytes the stream owns.
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status),
                                        response.status == 200 ? "OK" : "Not Found");
  if (!response.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(reply, response.content_type.c_str());
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  // The engine checks even a page's reads of its own local scheme as it
  // checks reads of another origin.
  if (origin == RequestOrigin::Own) {
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", own_origin().c_str());
  }
  webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// A network error: the page learns nothing, not even a status.
void refuse(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* text) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, text);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

RequestOrigin origin_of(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  if (!origin) return RequestOrigin::None;
  return origin == own_origin() ? RequestOrigin::Own : RequestOrigin::Other;
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& target = *static_cast<std::shared_ptr<AssetSchemeTarget>*>(data);
  if (!target->host) {
    refuse(request, G_IO_ERROR_CLOSED, "the application is closing");
    return;
  }
  // The engine lets a synchronous XHR of another origin through to the
  // handler; such requests carry that origin. Only the application's own
  // pages may read its files.
  const RequestOrigin origin = origin_of(request);
  if (origin == RequestOrigin::Other) {
    refuse(request, G_IO_ERROR_PERMISSION_DENIED, "only the application's own pages may load this");
    return;
  }
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<url::Url> parsed = url::parse(uri ? uri : "");
  // One fixed host; anything else is not ours.
  if (!parsed || parsed->hostname() != kAppAssetHost) {
    answer(request, AssetResponse{404, {}, {}, {}}, origin);
    return;
  }
  answer(request, target->host->on_asset_request(parsed->pathname()), origin);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, std::shared_ptr<AssetSchemeTarget> target) {
  const std::string scheme(kAppAssetScheme);
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), on_request,
      new std::shared_ptr<AssetSchemeTarget>(std::move(target)),
      [](gpointer data) { delete static_cast<std::shared_ptr<AssetSchemeTarget>*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  // Local, as "file:" is: pages of other origins may neither frame nor
  // navigate to it, nor load it as a subresource. The program's own loads
  // still go through.
  webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
}

}  // namespace vq::shell::gtk
