// The registry's file, read whole and changed under its lock: every read
// parses the file anew; every change locks the file, reads it, changes it in
// memory and puts a new file in its place by rename, so that a reader always
// sees one complete state. A writer that waited for the lock checks that the
// file it locked is still the one under the name; if another writer replaced
// it meanwhile, it locks the new one instead.
#pragma once

#include <functional>

#include "platform/posix/registry_text.h"
#include "platform/types.h"

namespace platform::registry_store {

using registry_text::Hive;

// A change of the registry in memory: its keys, and whether anything was
// changed (nothing is written otherwise).
struct Edit {
  Hive& hive;
  bool changed = false;
};

// Runs `read` on the registry as it is now (inside an update on this
// thread, the update's, which is not copied); `unreadable` when the file
// cannot be read.
DWORD ReadRegistry(DWORD unreadable, const std::function<DWORD(const Hive&)>& read);

// Applies `change` to the registry under the file's exclusive lock and
// stores the result when it answers ERROR_SUCCESS and changed something;
// inside an update (UpdateRegistry), `change` applies to the update's
// registry, which is stored when the update ends.
DWORD Modify(const std::function<DWORD(Edit&)>& change);

}  // namespace platform::registry_store
