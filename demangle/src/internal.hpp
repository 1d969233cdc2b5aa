// Internal records of one parse.  Everything here lives in the scratch arena
// and dies with the next top-level parse.
#ifndef KERV_INTERNAL_HPP
#define KERV_INTERNAL_HPP

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "kerv/names.hpp"

namespace kerv {

// A run of characters in the input or in the arena; not zero-terminated.
struct Str {
  const char *p = "";
  uint32_t n = 0;
};

struct CommonType;
struct TypeList;

// A parsed name before it becomes a heap object.
struct Draft {
  NameKind kind = VirtualName;
  Str text;          // the display text
  Str name;          // root name of a function, variable name of a member
  Str functionText;  // "root(arguments)" of a function or member function
  Qualifier *qualifier = nullptr;
  TypeList *arguments = nullptr;
  bool isConstant = false;
  bool isStatic = false;
  bool isVolatile = false;
  bool isContravariant = false;
  NameKind probableKind = VirtualName;
};

// Makes the heap name object of a finished parse; null when the heap is out.
struct NameBuilder {
  static Name *Make(const Draft &d, uint32_t options);
};

[[noreturn]] void PreconditionFailed(const char *condition, const char *file, int line, const char *function);

}  // namespace kerv

// Caller errors end the process in every build type.
#define KERV_REQUIRE(condition) \
  ((condition) ? (void)0 : ::kerv::PreconditionFailed(#condition, __FILE__, __LINE__, __func__))

#endif  // KERV_INTERNAL_HPP
