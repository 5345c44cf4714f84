// The web view: WebKitGTK with a persistent data store of its own, the page's script messages (from
// our web process extension, which says which frame sent each), the navigation outcomes the
// controller hears of, and the loopback certificate rule.
#include "beside_program.h"
#include "gtk_support.h"
#include "variant_value.h"

namespace korvi {

using namespace gtk;

namespace {

void stopLoadTimeout(GtkWebState *web) {
  if (web->timeoutSource) {
    g_source_remove(web->timeoutSource);
    web->timeoutSource = 0;
  }
}

void reportProvisionalFailure(GtkWebState *web, LoadFailure failure) {
  web->awaitingCommit = false;
  if (auto controller = web->platform->controller())
    controller->onLoadFailedBeforeCommit(failure);
}

// A message the extension sent: (main frame, the frame's document address, the body).
gboolean onUserMessage(WebKitWebView *, WebKitUserMessage *message, gpointer data) {
  auto *web = static_cast<GtkWebState *>(data);
  GVariant *parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bsv)")))
    return TRUE;
  gboolean mainFrame = FALSE;
  const gchar *uri = nullptr;
  GVariant *body = nullptr;
  g_variant_get(parameters, "(b&sv)", &mainFrame, &uri, &body);
  ScriptMessage received;
  received.name = webkit_user_message_get_name(message);
  VariantSource source;
  received.body = buildValue(source, body, {}, kMessageFields);
  received.mainFrame = mainFrame;
  if (const auto address = parseUrl(uri))
    received.origin = originOf(*address);
  g_variant_unref(body);
  if (auto controller = web->platform->controller())
    controller->onPageMessage(received);
  return TRUE;
}

gboolean onLoadFailed(WebKitWebView *, WebKitLoadEvent, gchar *, GError *error, gpointer data) {
  auto *web = static_cast<GtkWebState *>(data);
  if (!web->awaitingCommit)
    return FALSE; // after commit the partly loaded page stays
  // Our own time-out stops the load, which the engine reports as cancelled; any other cancellation
  // comes from a newer load, whose time-out is the one now running.
  const bool cancelled = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
  const LoadFailure failure = cancelled && !web->timedOut ? LoadFailure::Cancelled : LoadFailure::Other;
  web->timedOut = false;
  if (failure == LoadFailure::Other)
    stopLoadTimeout(web);
  reportProvisionalFailure(web, failure);
  return TRUE; // no built-in error page: ours is already loading
}

void onLoadChanged(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  auto *web = static_cast<GtkWebState *>(data);
  if (event != WEBKIT_LOAD_COMMITTED || !web->awaitingCommit)
    return;
  stopLoadTimeout(web);
  // A load the engine refuses before any request (a port it never uses, such as 9 or 6000) is not
  // reported as failed: an empty page commits in its place. That is a failure before commit too.
  const gchar *committed = webkit_web_view_get_uri(view);
  if (web->requestedAddress != "about:blank" && committed && g_str_equal(committed, "about:blank")) {
    reportProvisionalFailure(web, LoadFailure::Other);
    return;
  }
  web->awaitingCommit = false;
}

gboolean onTlsErrors(WebKitWebView *view, gchar *failingUri, GTlsCertificate *certificate,
                     GTlsCertificateFlags, gpointer data) {
  auto *web = static_cast<GtkWebState *>(data);
  auto controller = web->platform->controller();
  if (!controller)
    return FALSE;
  AuthChallenge challenge;
  challenge.method = AuthMethod::ServerTrust;
  challenge.hasServerTrust = certificate != nullptr;
  if (GUri *uri = g_uri_parse(failingUri, G_URI_FLAGS_NONE, nullptr)) {
    challenge.host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    g_uri_unref(uri);
  }
  if (controller->onAuthenticationChallenge(challenge) != AuthDisposition::UseCredential)
    return FALSE; // default handling: the load fails, and the offline page follows
  // WebKitGTK has no per-challenge credential: trust this certificate for this host and load again.
  webkit_web_context_allow_tls_certificate_for_host(web->context, certificate, challenge.host.c_str());
  webkit_web_view_load_uri(view, failingUri);
  return TRUE;
}

gboolean onAuthenticate(WebKitWebView *, WebKitAuthenticationRequest *request, gpointer data) {
  auto *web = static_cast<GtkWebState *>(data);
  AuthChallenge challenge;
  switch (webkit_authentication_request_get_scheme(request)) {
  case WEBKIT_AUTHENTICATION_SCHEME_HTTP_BASIC:
    challenge.method = AuthMethod::HttpBasic;
    break;
  case WEBKIT_AUTHENTICATION_SCHEME_HTTP_DIGEST:
    challenge.method = AuthMethod::HttpDigest;
    break;
  case WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_REQUESTED:
    challenge.method = AuthMethod::ClientCertificate;
    break;
  default:
    challenge.method = AuthMethod::Other;
    break;
  }
  const gchar *host = webkit_authentication_request_get_host(request);
  challenge.host = host ? host : "";
  // Only server trust is ever answered with a credential; for the rest the rule says default
  // handling, which here is to go on without a credential rather than ask the user.
  if (auto controller = web->platform->controller())
    controller->onAuthenticationChallenge(challenge);
  webkit_authentication_request_authenticate(request, nullptr);
  return TRUE;
}

void onWebProcessTerminated(WebKitWebView *, WebKitWebProcessTerminationReason, gpointer data) {
  auto *web = static_cast<GtkWebState *>(data);
  if (auto controller = web->platform->controller())
    controller->onPageProcessEnded();
}

gboolean onLoadTimeout(gpointer data) {
  auto *web = static_cast<GtkWebState *>(data);
  web->timeoutSource = 0;
  web->timedOut = true;
  webkit_web_view_stop_loading(WEBKIT_WEB_VIEW(web->view)); // reported as a cancelled load
  return G_SOURCE_REMOVE;
}

} // namespace

// ---- web view -----------------------------------------------------------------------------------

void GtkPlatform::createWebView(const std::string &messageHandlerName) {
  web = std::make_unique<GtkWebState>();
  web->platform = this;
  // Cookies and page storage persist in the user's data folder, like the default data store.
  gchar *dataDir = g_build_filename(g_get_user_data_dir(), kAppDir, nullptr);
  gchar *cacheDir = g_build_filename(g_get_user_cache_dir(), kAppDir, nullptr);
  WebKitWebsiteDataManager *data = webkit_website_data_manager_new("base-data-directory", dataDir,
                                                                   "base-cache-directory", cacheDir, nullptr);
  gchar *cookies = g_build_filename(dataDir, "cookies.sqlite", nullptr);
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data), cookies,
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_free(cookies);
  g_free(dataDir);
  g_free(cacheDir);
  web->context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // The page posts its messages through our extension, which knows the frame each comes from; the
  // engine's own handler, which does not, is never registered.
  webkit_web_context_set_web_extensions_directory(web->context, besideProgram(kExtensionFolder).c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      web->context, g_variant_new_string(messageHandlerName.c_str()));

  web->view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web->context, nullptr));
  g_signal_connect(web->view, "user-message-received", G_CALLBACK(onUserMessage), web.get());
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(web->view), &clear);
  gtk_widget_set_halign(web->view, GTK_ALIGN_FILL);
  gtk_widget_set_valign(web->view, GTK_ALIGN_FILL);
  g_signal_connect(web->view, "load-failed", G_CALLBACK(onLoadFailed), web.get());
  g_signal_connect(web->view, "load-changed", G_CALLBACK(onLoadChanged), web.get());
  g_signal_connect(web->view, "load-failed-with-tls-errors", G_CALLBACK(onTlsErrors), web.get());
  g_signal_connect(web->view, "authenticate", G_CALLBACK(onAuthenticate), web.get());
  g_signal_connect(web->view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), web.get());
}

void GtkPlatform::loadPage(const Url &url, double timeoutSeconds) {
  stopLoadTimeout(web.get());
  web->timedOut = false;
  web->awaitingCommit = true;
  web->requestedAddress = url.text;
  // WebKitGTK has no request time-out; a load that has not committed by then is stopped.
  web->timeoutSource = g_timeout_add(static_cast<guint>(timeoutSeconds * 1000), onLoadTimeout, web.get());
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web->view), url.text.c_str());
}

void GtkPlatform::showHtml(const std::string &html) {
  stopLoadTimeout(web.get());
  web->awaitingCommit = false;
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(web->view), html.c_str(), nullptr);
}

void GtkPlatform::evaluateScript(const std::string &script) {
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(web->view), script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

} // namespace korvi
