// The two ways Process::Start begins a child on Linux, for the tests that
// run both: in the host's memory until the child runs its program (clone
// with CLONE_VM and CLONE_VFORK: no page table is copied), or as a copy of
// the host (fork), which the sanitizer builds always take, and every build
// once the system has refused the first way.
#pragma once

namespace platform {

// True while Start begins children in the host's memory.
bool ChildrenShareMemory();

// The error number with which the system refused to start a child in the
// host's memory, or 0 while it has not.
int ChildSharingRefusal();

// With true, Start copies the host for every child from now on; false gives
// back the usual way.
void CopyHostForChildrenForTesting(bool copy);

}  // namespace platform
