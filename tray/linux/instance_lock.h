// Where the one-instance lock of a user lives on Linux: the same folder for every start of the user
// on this machine, whatever its environment says, and one that only this user can make.
#pragma once

#include <string>

namespace veltro::os {

struct LockPlaces {
  std::string runtime; // the user's runtime folder, /run/user/<uid>, which the login manager makes
  std::string home;    // the user's home, as the password database names it
  std::string machine; // this machine's id (/etc/machine-id, else its host name)
};

// The places of the user the launcher runs as, from the system alone (never the environment).
LockPlaces lockPlaces();

// The lock's folder, open: the runtime folder when it is a folder of this user's that nobody else
// may enter; else <home>/.cache/veltro-lock/<machine>, made with mode 0700 where it is missing, under
// the same check. -1 when neither can be had.
int openLockFolder(const LockPlaces &places);

} // namespace veltro::os
