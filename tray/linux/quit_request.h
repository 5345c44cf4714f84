// The launcher's request to quit as the Linux layer holds it (os.h, acceptQuitRequests): taken by
// the quit signals' thread, and by the handler of a lost display, which runs it on its own thread.
#pragma once

namespace veltro::os::linux_quit {

// Runs the request on the calling thread, unless a quit signal has taken it already. Returns
// when it has run (or was taken elsewhere).
void runHere();

} // namespace veltro::os::linux_quit
