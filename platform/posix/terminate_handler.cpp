// What a program does when an exception escapes where none may (the C++
// runtime then calls std::terminate). The runtime's own handler also prints
// the exception's type name, and for that it carries a name demangler: 37 KB
// of code and 3 KB of tables that the loader relocates, paid by every start
// of a program that starts once per request. The programs that carry the C++
// runtime inside link this handler instead; defined here, it keeps the
// runtime's handler and its demangler out of the program.
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace __gnu_cxx {

void __verbose_terminate_handler() {
  std::fputs("terminate called: an exception was not handled\n", stderr);
  std::abort();
}

}  // namespace __gnu_cxx
