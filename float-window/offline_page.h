#pragma once
// The page shown when the service's page cannot be loaded.
namespace korvi {

extern const char *const kOfflinePage;

} // namespace korvi
