// exec_scripted_child: the helper program the exec tests start as their
// child. It performs the commands given as its arguments, in order, and
// leaves (see scripted_child_testing.h for the commands).
#include <cstdio>
#include <cstdlib>

#include "exec/scripted_child_testing.h"

int main() {
  const int code = exectest::RunScriptedChild();
  std::fflush(nullptr);
  std::_Exit(code);
}
