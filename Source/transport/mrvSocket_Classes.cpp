/*
 * Turns the object's dynamic type into readable text by demangling it; the raw name serves when
 * that fails.
 */
#include "mrvSocket_Classes.h"

#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

std::string TmrvComponent_Base::ClassName() const {
  const char *raw = typeid(*this).name();
  int status = 0;
  char *name = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
  std::string result = (status == 0 && name) ? name : raw;
  std::free(name);
  return result;
}
