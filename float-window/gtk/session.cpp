// The session: activation requests over the session bus, and the health request over HTTP.
#include "gtk_support.h"
#include "variant_value.h"

namespace korvi {

using namespace gtk;

namespace {

constexpr const char *kBusPath = "/com/korvi/timetracker";
constexpr const char *kBusInterface = "com.korvi.timetracker";
constexpr const char *kBusMember = "activate";

gboolean acceptLoopbackCertificate(SoupMessage *message, GTlsCertificate *, GTlsCertificateFlags, gpointer) {
  const gchar *host = g_uri_get_host(soup_message_get_uri(message));
  const AuthChallenge challenge{AuthMethod::ServerTrust, true, host ? host : ""};
  return trustDecision(challenge) == AuthDisposition::UseCredential;
}

} // namespace

// ---- activation requests over the session bus ---------------------------------------------------

void GtkPlatform::postActivationRequest(const std::string &url) {
  if (!bus)
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus)
    return; // no session bus: nobody could hear it
  GVariantBuilder info;
  g_variant_builder_init(&info, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&info, "{sv}", "url", g_variant_new_string(url.c_str()));
  g_dbus_connection_emit_signal(bus, nullptr, kBusPath, kBusInterface, kBusMember,
                                g_variant_new("(a{sv})", &info), nullptr);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr); // we are about to exit
}

std::optional<ObserverToken>
GtkPlatform::listenForActivationRequests(std::function<void(const Value &)> handler) {
  if (!bus)
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus)
    return std::nullopt;
  using Block = std::function<void(const Value &)>;
  auto deliver = [](GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *,
                    GVariant *parameters, gpointer data) {
    Value info;
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(a{sv})"))) {
      GVariant *dictionary = g_variant_get_child_value(parameters, 0);
      VariantSource source;
      info = buildValue(source, dictionary);
      g_variant_unref(dictionary);
    }
    (*static_cast<Block *>(data))(info);
  };
  const guint id = g_dbus_connection_signal_subscribe(
      bus, nullptr, kBusInterface, kBusMember, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, deliver,
      new Block(std::move(handler)), [](gpointer data) { delete static_cast<Block *>(data); });
  // The subscription's match rule goes to the bus without a reply. The bus answers a connection's
  // messages in order, so once this call returns the rule is in force, before any start can read the
  // pid file that is written next.
  if (GVariant *reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", nullptr,
          G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr))
    g_variant_unref(reply);
  return id;
}

void GtkPlatform::stopListening(ObserverToken token) {
  if (bus)
    g_dbus_connection_signal_unsubscribe(bus, static_cast<guint>(token));
}

// ---- health request -----------------------------------------------------------------------------

struct GtkPlatform::PendingRequest {
  GtkPlatform *platform;
  RequestRef ref;
  std::function<void(HttpResult)> completion;
  SoupMessage *message = nullptr;
  GCancellable *cancellable = nullptr;
  bool cancelled = false;
};

RequestRef GtkPlatform::startRequest(const Url &url, std::function<void(HttpResult)> completion) {
  const RequestRef ref = nextRequest++;
  auto *pending = new PendingRequest{this, ref, std::move(completion)};
  requests[ref] = pending;
  pending->message = soup_message_new("GET", url.text.c_str());
  if (!pending->message) {
    // An address libsoup cannot send fails like a refused connection, later, on the main loop.
    runSoon([this, ref] {
      const auto found = requests.find(ref);
      if (found == requests.end())
        return;
      PendingRequest *request = found->second;
      requests.erase(found);
      auto done = std::move(request->completion);
      delete request;
      done(HttpResult{});
    });
    return ref;
  }
  // The web view's rule for certificates holds here too: any certificate a loopback host presents.
  g_signal_connect(pending->message, "accept-certificate", G_CALLBACK(acceptLoopbackCertificate), nullptr);
  pending->cancellable = g_cancellable_new();
  // Only the status counts: the answer's head is awaited, its body is never read.
  soup_session_send_async(
      soup, pending->message, G_PRIORITY_DEFAULT, pending->cancellable,
      [](GObject *source, GAsyncResult *result, gpointer data) {
        auto *request = static_cast<PendingRequest *>(data);
        GError *error = nullptr;
        GInputStream *body = soup_session_send_finish(SOUP_SESSION(source), result, &error);
        HttpResult outcome;
        outcome.transportError = error != nullptr;
        outcome.isHttp = error == nullptr;
        outcome.status = static_cast<int>(soup_message_get_status(request->message));
        if (body) {
          // A plain close would first drain the body, which may never end; a cancelled close drops it.
          GCancellable *now = g_cancellable_new();
          g_cancellable_cancel(now);
          g_input_stream_close(body, now, nullptr);
          g_object_unref(now);
          g_object_unref(body);
        }
        if (error)
          g_error_free(error);
        g_object_unref(request->cancellable);
        g_object_unref(request->message);
        std::function<void(HttpResult)> done;
        if (!request->cancelled) {
          request->platform->requests.erase(request->ref);
          done = std::move(request->completion);
        }
        delete request;
        if (done)
          done(outcome);
      },
      pending);
  return ref;
}

void GtkPlatform::cancelRequest(RequestRef ref) {
  const auto found = requests.find(ref);
  if (found == requests.end())
    return; // answered already
  PendingRequest *request = found->second;
  requests.erase(found);
  if (!request->cancellable) { // never sent: its failure is still queued
    delete request;
    return;
  }
  request->cancelled = true; // libsoup still calls back once; that call only frees it
  g_cancellable_cancel(request->cancellable);
}

} // namespace korvi
