#pragma once
// Page addresses: which strings count as one, their encoded form, and the service's health address.
#include <optional>
#include <string>
#include <string_view>

namespace korvi {

// An absolute URL in its encoded form (RFC 3986 characters only), split into its parts.
struct Url {
  std::string text; // the encoded address: what is loaded, requested and compared
  std::string scheme;
  std::optional<std::string> authority; // userinfo@host:port, encoded
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  friend bool operator==(const Url &a, const Url &b) { return a.text == b.text; }
};

// Accepts what a browser's address bar accepts and encodes it the way the platforms' URL parsers do:
// blanks and control characters around it are trimmed and tabs and line breaks inside dropped;
// characters an address may not hold (non-ASCII ones, blanks, quotes, a '%' that starts no escape
// ...) are percent-encoded as UTF-8 in the user, path, query and fragment; a host with non-ASCII
// letters is written in its IDNA (punycode) form. What is already valid stays as it was, letter case
// included. Refused (nullopt) only when there is no scheme, or when a scheme that names a server
// (http, https, ws, wss, ftp) has no host, or when the host or port cannot be one.
std::optional<Url> parseUrl(std::string_view text);

// The service's health address for a page: same scheme, user, host, port and fragment, the path
// "/time-tracker/api/health", no query.
Url healthUrlOf(const Url &page);

inline constexpr const char *kHealthPath = "/time-tracker/api/health";

// Where a document comes from, as the engines compare it: scheme and host in lower case (an IP
// literal without its brackets), and the port, the scheme's own when none is written (0 for a
// scheme without one).
struct Origin {
  std::string scheme;
  std::string host;
  int port = 0;
  friend bool operator==(const Origin &, const Origin &) = default;
};

// The origin as an engine reports it in parts; a port of 0 means the scheme's own.
Origin makeOrigin(std::string_view scheme, std::string_view host, int port);

// The origin of an address with an authority (file:// too, with an empty host); none for one
// without (about:, data:), or with a port beyond 65535.
std::optional<Origin> originOf(const Url &url);

// A host name to its ASCII form: labels with non-ASCII letters become "xn--" and their punycode,
// after the case mapping the browsers apply (letters of the Latin, Greek and Cyrillic scripts, and
// full-width forms; full-width and ideographic full stops separate labels). nullopt when the host is
// no valid UTF-8 or holds a character no host may hold.
std::optional<std::string> hostToAscii(std::string_view host);

} // namespace korvi
